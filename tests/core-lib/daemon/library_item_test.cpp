// The asset note of a recording the person opens from the desktop application.

#include "daemon/library_item.hpp"

#include <gtest/gtest.h>

#include "models/app_config.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::library_item {
namespace {
namespace fs = std::filesystem;

class LibraryItemTest : public test::TempEnvTest {
 protected:
  void configure() {
    auto config = app_config::default_app_config();
    config.quillmere_path = (root() / "vault").string();
    ASSERT_TRUE(config_service::write_config_file(config));
  }
};

TEST_F(LibraryItemTest, AMissingFileFailsWithItsPathBeforeTheConfiguration) {
  auto found = find_library_item_for_file(root() / "gone.m4a", nullptr);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), (root() / "gone.m4a").string() + " does not exist");
}

TEST_F(LibraryItemTest, WithoutAnIndexARecordingInTheMediaFolderIsItsOwnItem) {
  configure();
  const auto inside = write_file("vault/Media/memo.m4a", "audio");
  const auto outside = write_file("Downloads/other.m4a", "audio");
  EXPECT_EQ(find_library_item_for_file(inside, nullptr).value(), fs::canonical(inside));
  EXPECT_EQ(find_library_item_for_file(outside, nullptr).value(), std::nullopt);
  // Something that cannot be read as a file fails at the hash, with its real path.
  fs::create_directories(root() / "vault/Media/folder.m4a");
  auto unreadable = find_library_item_for_file(root() / "vault/Media/../Media/folder.m4a", nullptr);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "Failed to read " + fs::canonical(root() / "vault/Media/folder.m4a").string());
}

}  // namespace
}  // namespace qm::library_item
