#pragma once
// POST /transcriptions/open: asks the desktop application to show a
// transcript for review. The caller names the recording or its transcript
// note; the route finds the transcribed asset note and queues an
// open-in-app request of the kind "transcription" for it.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "daemon/routes/route_context.hpp"

namespace qm {
class RegistryIndex;
}

namespace qm::routes_transcription_open {

/// The transcript note that `path` leads to (absolute, or relative to the
/// data folder), or the refusal text.
Result<std::string> transcript_review_request(std::string_view path, const std::string& data_folder,
                                              const RegistryIndex* index);

/// {"ok": true, "request": ReviewRequest} or {"ok": false, "error": text}.
http::Response open_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_transcription_open
