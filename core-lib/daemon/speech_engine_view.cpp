/*
 * Wraps a shared transcription service so that status readers get its process and GPU state
 * through a small view object.
 */
#include "daemon/speech_engine_view.hpp"

namespace qm::speech_engine_view {
namespace {

class EngineView final : public SpeechService {
 public:
  explicit EngineView(std::shared_ptr<speech_engine::TranscriptionService> service)
      : service_(std::move(service)) {}

  std::optional<SpeechEngineState> try_engine_state() override {
    auto snapshot = speech_engine::try_engine_snapshot(*service_);
    if (!snapshot) return std::nullopt;
    // Without a process the no-GPU flag is reported as false, whatever the snapshot's own flag
    // says.
    return SpeechEngineState{snapshot->has_process, snapshot->has_process && snapshot->no_gpu};
  }

 private:
  std::shared_ptr<speech_engine::TranscriptionService> service_;
};

}  // namespace

std::shared_ptr<SpeechService> view_of(
    std::shared_ptr<speech_engine::TranscriptionService> service) {
  return std::make_shared<EngineView>(std::move(service));
}

}  // namespace qm::speech_engine_view
