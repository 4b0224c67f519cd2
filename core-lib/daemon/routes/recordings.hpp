#pragma once
// POST /transcriptions/record: a recording the desktop application made,
// sent as the raw body, becomes a pending voice memo queued for
// transcription. The body streams into the Media folder as it arrives.

#include <cstddef>

#include "daemon/routes/route_context.hpp"

namespace qm::routes_recordings {

/// The largest recording the route takes (512 MiB).
inline constexpr std::size_t kRecordBodyLimit = 512ull * 1024 * 1024;

/// Before the body is read: an unreadable query is 400; a bad extension
/// or a Media folder that cannot be made answers {"ok": false, "error": ...}.
std::expected<std::shared_ptr<http::SpooledBody>, http::Response> record_spool(
    routes::RouteContext& context, const http::Request& head);

/// {"ok": true, "file_path": note, "answers_linked": true | text | null}, or
/// {"ok": false, "error": "Empty audio body"} and the filing's errors.
http::Response record_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_recordings
