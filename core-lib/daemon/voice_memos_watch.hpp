#pragma once
// The Voice Memos live watch: its start, which checks the capture switch,
// claims the watch, prepares the watcher and the speech engine and starts
// the live transcription loop; and the loop, which every two seconds copies
// the recording in progress, cuts and transcribes the audio that arrived
// since the last cut and reports the growing text, then, once the watch
// ends with some text, files the finished recording as a voice-memo note.

#include <chrono>
#include <memory>
#include <stop_token>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "integrations/speech_engine.hpp"

namespace qm::voice_memos_watch {

inline constexpr std::string_view kCaptureOff =
    "Apple Voice Memos capture is disabled for this vault — refusing to watch";
inline constexpr std::string_view kAlreadyWatching = "Already watching Voice Memos";

/// The pause after each pass.
inline constexpr std::chrono::seconds kPollInterval{2};
/// The loop ends in the pass after this many in a row without a recording.
inline constexpr unsigned kMissLimit = 5;
/// Attempts, a second apart, to find the finished recording.
inline constexpr unsigned kFileWaitAttempts = 10;
/// How recent the finished recording must be.
inline constexpr std::uint64_t kRecentSecs = 120;

/// Starts a watch; the error is the refusal's text (kCaptureOff,
/// kAlreadyWatching, "Failed to initialize transcription service: {}").
Status start_watch(const std::shared_ptr<DaemonState>& state);

/// Follows the recording in progress until a stop, a cleared watching flag,
/// six passes in a row without a recording or the daemon's shutdown; then
/// files the recording when some text was heard and sends
/// "voice-memos-watching-stopped".
void live_transcription_loop(const std::shared_ptr<DaemonState>& state,
                             const std::shared_ptr<speech_engine::Engine>& engine,
                             std::stop_token stop);

}  // namespace qm::voice_memos_watch
