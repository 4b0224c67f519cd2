#pragma once
// Tests that start the speech sidecar stand-in: a private environment, a
// script for the stand-in's scripted mode, a model file where the speech
// engine looks for it, and settings with short waits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "integrations/speech_engine.hpp"
#include "models/app_config.hpp"
#include "support/test_env.hpp"

namespace qm::test {

class SpeechSidecarTest : public TempEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Makes the stand-in follow this script (JSON text) from its next start.
  void script(const std::string& json);
  /// Changes the configuration the engine reads.
  void configure(const std::function<void(AppConfig&)>& change);
  /// The model file "ggml-test.bin" in the speech models folder.
  std::filesystem::path model_file() const;
  /// Settings with the stand-in as the sidecar and short waits.
  speech_engine::EngineSettings settings() const;
  std::shared_ptr<speech_engine::Engine> engine();
  /// An audio file of that name in the test's folder (its bytes don't matter
  /// to a scripted file).
  std::filesystem::path audio(const std::string& name, const std::string& bytes = "RIFF");

 private:
  std::optional<ScopedEnv> script_env_;
};

/// Whether one of the captured lines contains the text.
bool any_line_contains(const std::vector<std::string>& lines, const std::string& text);

}  // namespace qm::test
