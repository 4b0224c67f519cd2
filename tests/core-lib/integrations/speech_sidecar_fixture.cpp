/*
 * Sets up what the sidecar tests share: a placeholder model at the path model_file() names, a
 * script passed through VOCARI_SCRIPT, and an engine built from that path and settings(). The
 * script and the configuration must be in place before the code that reads them runs. A later
 * script() or configure() replaces what the earlier call wrote.
 */
#include "speech_sidecar_fixture.hpp"

#include "integrations/speech_model_files.hpp"
#include "models/app_config.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void SpeechSidecarTest::SetUp() {
  TempEnvTest::SetUp();
  config_service::invalidate_cache();
  auto file = model_file();
  fs::create_directories(file.parent_path());
  write_file(file, "a model the stand-in does not read");
}

void SpeechSidecarTest::TearDown() {
  // The script variable is released before the base class takes the environment down.
  script_env_.reset();
  config_service::invalidate_cache();
  TempEnvTest::TearDown();
}

void SpeechSidecarTest::script(const std::string& json) {
  auto path = write_file("vocari-script.json", json);
  script_env_.reset();
  script_env_.emplace("VOCARI_SCRIPT", path.string());
}

void SpeechSidecarTest::configure(const std::function<void(AppConfig&)>& change) {
  auto config = app_config::default_app_config();
  change(config);
  ASSERT_TRUE(config_service::write_config_file(config));
  config_service::invalidate_cache();
}

fs::path SpeechSidecarTest::model_file() const {
  return root() / "xdg-data" / "Corvanta" / "models" / "ggml-test.bin";
}

speech_engine::EngineSettings SpeechSidecarTest::settings() const {
  speech_engine::EngineSettings s;
  s.sidecar_program = fs::path(QM_SPEECH_SIDECAR_BIN);
  // Ten minutes is far beyond a test's length, so neither the GPU retry nor the stall limit should
  // fire; the waits below are short so that retries finish quickly.
  s.gpu_retry_interval = 600s;
  s.stall_timeout = 600s;
  s.ready_timeout = 20s;
  s.load_retry_base = 20ms;
  s.resend_base = 10ms;
  s.download.retry_delay = 10ms;
  return s;
}

std::shared_ptr<speech_engine::Engine> SpeechSidecarTest::engine() {
  return speech_engine::create_engine("test", model_file(), settings());
}

fs::path SpeechSidecarTest::audio(const std::string& name, const std::string& bytes) {
  return write_file(fs::path("audio") / name, bytes);
}

bool any_line_contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qm::test
