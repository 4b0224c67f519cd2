// Loading, caching, repairing and saving config.json.

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;

class ConfigLoadTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The cached record outlives a single test, so it is dropped after the temporary environment
    // is in place and again before that environment goes away.
    config_service::invalidate_cache();
  }
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  fs::path config_path() const { return config_dir() / "config.json"; }
};

TEST_F(ConfigLoadTest, MissingFileGivesDefaultsAndWritesNothing) {
  auto c = config_service::load_config();
  ASSERT_TRUE(c) << c.error().display();
  AppConfig expected = config::default_app_config();
  // The installation id is not expected to match that of a second default record, so it is copied
  // before whole records are compared.
  expected.install_id = c->install_id;
  EXPECT_EQ(*c, expected);
  EXPECT_FALSE(fs::exists(config_path()));
  // The cached defaults are served again, the same installation id included.
  EXPECT_EQ(config_service::load_config()->install_id, c->install_id);
}

TEST_F(ConfigLoadTest, MissingFileInAnEditionFolderDerivesTheVaultRoot) {
  fs::path vault = root() / "vault";
  fs::create_directories(vault / ".quillmere");
  ScopedEnv e("QM_CONFIG_DIR", (vault / ".quillmere").string());
  auto c = config_service::load_config();
  ASSERT_TRUE(c);
  // The vault root is the parent of the edition folder: root/vault/.quillmere gives root/vault.
  EXPECT_EQ(c->quillmere_path, vault.string());
}

TEST_F(ConfigLoadTest, MissingFileInAnOrdinaryFolderGivesPlainDefaults) {
  // Here the fixture's own config folder is used, and no vault path is derived from it.
  auto c = config_service::load_config();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->quillmere_path, "");
}

}  // namespace
}  // namespace qm
