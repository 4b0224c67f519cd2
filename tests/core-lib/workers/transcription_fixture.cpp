/*
 * Prepares a vault for transcription tests: a configuration with an active identity, that
 * identity's voice folder, and notes there whose audio is still pending. Setup writes the
 * configuration first, because the voice folder is derived from the current identity.
 */
#include "transcription_fixture.hpp"

#include "utils/vault_paths.hpp"

namespace qm::test {
namespace fs = std::filesystem;

void PendingMemoTest::SetUp() {
  SpeechSidecarTest::SetUp();
  set_features(true, true);
}

void PendingMemoTest::set_features(bool transcribe, bool capture_voice_memos, std::string model,
                                   std::optional<std::string> model_base_url) {
  configure([&](AppConfig& c) {
    c.quillmere_path = (root() / "vault").string();
    c.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    c.active_identity_id = "me";
    c.whisper_model = model;
    c.whisper_model_base_url = model_base_url;
    AppFeatures f;
    f.transcribe_audio = transcribe;
    f.capture_voice_memos = capture_voice_memos;
    c.features = f;
  });
}

fs::path PendingMemoTest::registry() const {
  return root() / "vault/Registry";
}

fs::path PendingMemoTest::voice_dir() const {
  return registry() / *vault_paths::get_current_identity_folder() / "voice/2024/05/01";
}

fs::path PendingMemoTest::memo(const std::string& name, const std::string& yaml) {
  // The extra front matter goes directly before the closing delimiter, so a non-empty `yaml` must
  // end with a newline.
  return write_file(voice_dir() / (name + ".md"),
                    "---\nstatus: pending\nvisual_status: not_applicable\naudio_status: pending\n" +
                        yaml + "---\n# Voice Memo\n");
}

}  // namespace qm::test
