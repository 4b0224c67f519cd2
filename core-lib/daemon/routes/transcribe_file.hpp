#pragma once
// POST /transcribe-file and POST /transcribe-file/stream: one file of this
// machine turned into text through the daemon's speech engine, nothing
// kept. The plain route answers the text; the stream reports "queued",
// "progress", then "done" or "error" as server-sent events, its
// transcription running on even when the client leaves.

#include <chrono>
#include <string_view>

#include "daemon/routes/route_context.hpp"

namespace qm::routes_transcribe_file {

/// Quiet time after which the stream gets a keep-alive comment.
inline constexpr std::chrono::seconds kPingInterval{15};

/// {"ok": true, "text": ...}; 404 "file not found", 400 for a file that is
/// not a sound from outside the daemon's own folders, 500 for a failed
/// transcription.
http::Response transcribe_file_route(routes::RouteContext& context, const http::Request& request);
http::Response transcribe_file_stream_route(routes::RouteContext& context,
                                            const http::Request& request);

/// The "progress" message of one update: "transcribed_secs" never goes
/// back (`held` keeps the highest seen), the fraction follows the duration
/// when it is known.
nlohmann::json progress_message(double& held, std::optional<double> duration,
                                std::optional<double> transcribed_secs, float fraction,
                                const std::string& text, std::uint64_t segments);

}  // namespace qm::routes_transcribe_file
