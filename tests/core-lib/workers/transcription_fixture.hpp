#pragma once
// Tests of the transcription side of the GPU scheduler: the speech sidecar
// stand-in's fixture, a vault whose active identity has voice memos waiting,
// and the configuration's switches for transcription and voice-memo capture.

#include <filesystem>
#include <optional>
#include <string>

#include "../integrations/speech_sidecar_fixture.hpp"

namespace qm::test {

class PendingMemoTest : public SpeechSidecarTest {
 protected:
  void SetUp() override;
  /// The configuration of the vault, with these switches and speech model
  /// (downloaded from `model_base_url` when given).
  void set_features(bool transcribe, bool capture_voice_memos, std::string model = "test",
                    std::optional<std::string> model_base_url = std::nullopt);
  std::filesystem::path registry() const;
  /// The active identity's voice folder ("me/local/<host>").
  std::filesystem::path voice_dir() const;
  /// A voice memo waiting for its transcription, with extra front matter.
  std::filesystem::path memo(const std::string& name, const std::string& yaml = "");
};

}  // namespace qm::test
