#pragma once
// The speech engine as the daemon state's status readers see it: whoever
// builds a transcription service publishes this view of it in the state's
// transcription-service slot.

#include <memory>

#include "daemon/daemon_state.hpp"
#include "integrations/speech_engine.hpp"

namespace qm::speech_engine_view {

std::shared_ptr<SpeechService> view_of(
    std::shared_ptr<speech_engine::TranscriptionService> service);

}  // namespace qm::speech_engine_view
