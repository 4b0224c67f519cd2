#include "daemon/startup.hpp"

#include <gtest/gtest.h>

#include "models/app_config.hpp"
#include "models/config_sources.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::startup {
namespace {
namespace fs = std::filesystem;

class FreshInstallTest : public test::TempEnvTest {
 protected:
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
};

// The vault's folders exist before the bootstrap is recorded: when the
// record cannot be written (here config.json's place is taken by a folder;
// a stop at that moment is the same), the folders are there and the
// configuration still asks for a bootstrap.
TEST_F(FreshInstallTest, FoldersComeBeforeTheRecord) {
  fs::path config_file = *config_service::config_file_path();
  fs::create_directories(config_file);
  AppConfig config;
  auto failed = fresh_install_bootstrap(config);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to persist fresh-install bootstrap");
  fs::path folder = home() / "Quillmere";
  EXPECT_TRUE(fs::is_directory(folder / "Registry"));
  EXPECT_TRUE(fs::is_directory(folder / "Notes"));

  fs::remove(config_file);
  config_service::invalidate_cache();
  AppConfig fresh;
  ASSERT_TRUE(fresh_install_bootstrap(fresh));
  auto saved = config_service::load_config();
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->quillmere_path, folder.string());
  ASSERT_EQ(saved->identities.size(), 1u);
  // Times in the configuration end in "+00:00".
  EXPECT_TRUE(saved->identities[0].created_at.ends_with("+00:00"))
      << saved->identities[0].created_at;
  EXPECT_FALSE(needs_fresh_install_bootstrap(*saved, saved->active_identity_id));
}

}  // namespace
}  // namespace qm::startup
