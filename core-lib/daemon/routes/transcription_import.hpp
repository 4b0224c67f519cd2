#pragma once
// POST /transcriptions/import-file: a media file on this machine imported
// into the vault as a pending voice memo and queued for transcription. The
// command line's `transcribe` sends its file here and then follows the
// note's progress events.

#include <memory>
#include <vector>

#include "http/router.hpp"

namespace qm {
struct DaemonState;
}

namespace qm::routes_transcription_import {

/// The rows of this route for the route table.
std::vector<http::RouteSpec> routes(const std::shared_ptr<DaemonState>& state);

}  // namespace qm::routes_transcription_import
