#pragma once
// The listen routes: an agent's spoken question to the person, its state,
// the long poll that waits for its answer, and the upload of the recorded
// answer, which is filed as a voice memo and transcribed. Every answer is
// status 200 with {"ok": true, ...} or {"ok": false, "error": text}.

#include <cstddef>

#include "daemon/routes/route_context.hpp"

namespace qm::routes_listen {

/// The largest recording POST /listen/:id/audio takes (1 GiB).
inline constexpr std::size_t kAudioBodyLimit = 1024ull * 1024 * 1024;

/// POST /listen: {"ok": true, "request": ...}.
http::Response create_route(routes::RouteContext& context, const http::Request& request);
/// GET /listen/pending: {"ok": true, "pending": [...]}, oldest first.
http::Response pending_route(routes::RouteContext& context, const http::Request& request);
/// GET /listen/:id?wait=N: holds up to min(N, 60) seconds while the request
/// is unfinished; {"ok": true, "request": ..., "ahead": n}.
http::Response get_route(routes::RouteContext& context, const http::Request& request);
/// POST /listen/:id/started: the panel records.
http::Response started_route(routes::RouteContext& context, const http::Request& request);
/// POST /listen/:id/cancel?reason=...
http::Response cancel_route(routes::RouteContext& context, const http::Request& request);

/// POST /listen/:id/audio?ext=...&duration=...: before the body is read,
/// refuses an unknown request, one that may not take a recording, a bad
/// extension, and a vault whose Media folder cannot be made.
std::expected<std::shared_ptr<http::SpooledBody>, http::Response> audio_spool(
    routes::RouteContext& context, const http::Request& head);
/// The recording, streamed into the Media folder: filed and queued; the
/// request follows its transcription. {"ok": true, "file_path": note}.
http::Response audio_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_listen
