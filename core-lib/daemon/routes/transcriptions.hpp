#pragma once
// The transcription routes: GET /transcriptions (every voice memo, newest
// first), the review routes (accept, delete-source-audio, delete), abort,
// force-retranscribe, POST /retry (one note or a bulk run) and the two
// voice-memo data fixes (de-duplication, title backfill). Thin readers
// of their records around `transcription_workflow` and `retry`.

#include <memory>
#include <vector>

#include "http/router.hpp"

namespace qm {
struct DaemonState;
}

namespace qm::routes_transcriptions {

/// The rows of these routes for the route table.
std::vector<http::RouteSpec> routes(const std::shared_ptr<DaemonState>& state);

}  // namespace qm::routes_transcriptions
