#pragma once
// A vault with one identity, transcription and voice memos switched on and
// the speech stand-in's test model, for the tests that hand a running
// daemon recordings; clips are spoken by espeak-ng at test time.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "models/app_config.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"
#include "utils/vault_paths.hpp"

namespace qm::test {

class VoiceDaemonTest : public TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    ASSERT_TRUE(config_service::write_config_file(test::transcribing_vault_config(vault())));
    config_service::invalidate_cache();
    identity_dir = registry() / *vault_paths::get_current_identity_folder();
    write_file(root() / "xdg-data/Corvanta/models/ggml-test.bin", "a model the stand-in ignores");
  }
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  std::filesystem::path vault() const { return root() / "vault"; }
  std::filesystem::path registry() const { return vault() / "Registry"; }
  std::filesystem::path media() const { return vault() / "Media"; }

  /// A WAV file of `words` spoken by espeak-ng.
  std::filesystem::path speak(const std::string& name, const std::string& words) {
    auto clip = root() / "clips" / name;
    std::filesystem::create_directories(clip.parent_path());
    auto spoken = process::run("espeak-ng", {"-w", clip.string(), "-g", "10", words});
    EXPECT_TRUE(spoken && spoken->status.success()) << "espeak-ng is installed by scripts/install-deps";
    return clip;
  }

  std::filesystem::path identity_dir;
};

}  // namespace qm::test
