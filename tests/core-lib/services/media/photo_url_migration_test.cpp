/*
 * Checks how photo links in notes are moved to a new address. rewrite_note_links walks a folder,
 * swaps two old prefixes for a new one and counts the notes it read and changed.
 * run_photo_url_migration builds on the same idea for a server port, and keeps the migration's
 * name in the config so that it runs once. The tests therefore look at both the note texts and the
 * recorded names.
 */
#include "services/media/photo_url_migration.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

using PhotoUrlMigrationTest = test::TempEnvTest;

TEST_F(PhotoUrlMigrationTest, LinkRewriteReplacesBothPrefixesInNotesOnly) {
  write_file("R/a/one.md", "![](http://old-a/p/1) and ![](http://old-b/p/2)\n");
  write_file("R/a/two.md", "only ![](http://new/p/3)\n");
  // An upper-case extension does not count as a note here, so the old link must stay.
  write_file("R/b/three.MD", "http://old-a/p/4\n");
  write_file("R/b/four.txt", "http://old-a/p/5\n");
  write_file("R/b/same.md", "http://new/x\n");
  // Holds an old link, but the last bytes are not valid UTF-8. The file is counted as read and
  // left byte for byte.
  const std::string not_text = "![](http://old-a/p/6) \xff\xfe\n";
  write_file("R/b/not-text.md", not_text);
  // Points to a note that is also reached directly; following the link would count it twice.
  fs::create_symlink(root() / "R/a/one.md", root() / "R/b/link.md");
  auto counts = photo_url_migration::rewrite_note_links(
      root() / "R", "photo_url_v1", "http://old-a", "http://old-b", "http://new");
  // The four are one.md, two.md, same.md and not-text.md. The `.MD` and `.txt` files and the link
  // are left out.
  EXPECT_EQ(counts.scanned, 4u);
  EXPECT_EQ(test::read_file(root() / "R/b/not-text.md"), not_text);
  EXPECT_EQ(counts.changed, 1u);
  EXPECT_EQ(test::read_file(root() / "R/a/one.md"),
            "![](http://new/p/1) and ![](http://new/p/2)\n");
  EXPECT_EQ(test::read_file(root() / "R/b/three.MD"), "http://old-a/p/4\n");
  // The second prefix equal to the new one: read, not written.
  auto again = photo_url_migration::rewrite_note_links(root() / "R", "photo_url_v1", "http://old-a",
                                                       "http://new", "http://new");
  EXPECT_EQ(again.changed, 0u);
  // A folder that does not exist gives zero counts and no failure.
  auto empty = photo_url_migration::rewrite_note_links(root() / "missing", "x", "a", "b", "c");
  EXPECT_EQ(empty.scanned, 0u);
}

TEST_F(PhotoUrlMigrationTest, PhotoLinkMigrationRewritesOnceAndRecordsItself) {
  // Loads the config on each call, so it shows what the migration has stored so far.
  auto recorded = [] {
    auto config = config_service::load_config();
    return config ? config->completed_migrations : std::vector<std::string>{};
  };
  // The first line has the two link forms to rewrite. The second has near misses that must
  // survive: an address without a path, one with https and one in capitals.
  write_file("Registry/me/photos/a.md",
             "![](http://localhost:21435/photos/1) ![](http://127.0.0.1:21435/photos/2)\n"
             "http://localhost:21435 https://127.0.0.1:21435/x HTTP://LOCALHOST:21435/y\n");
  const auto note = root() / "Registry/me/photos/a.md";

  // On the old port nothing is read or written; the migration records itself.
  ASSERT_TRUE(
      photo_url_migration::run_photo_url_migration(root() / "Registry", "photo_url_v1", 21435));
  EXPECT_EQ(recorded(), std::vector<std::string>{"photo_url_v1"});
  EXPECT_NE(test::read_file(note).find("localhost:21435/photos/1"), std::string::npos);

  ASSERT_TRUE(
      photo_url_migration::run_photo_url_migration(root() / "Registry", "photo_url_v2", 21436));
  EXPECT_EQ(test::read_file(note),
            "![](http://127.0.0.1:21436/photos/1) ![](http://127.0.0.1:21436/photos/2)\n"
            "http://localhost:21435 https://127.0.0.1:21435/x HTTP://LOCALHOST:21435/y\n");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"photo_url_v1", "photo_url_v2"}));

  // Recorded: a later start on yet another port leaves the notes alone.
  ASSERT_TRUE(
      photo_url_migration::run_photo_url_migration(root() / "Registry", "photo_url_v2", 21437));
  // Finding port 21436 shows that the recorded name, and not the port, stopped this run.
  EXPECT_NE(test::read_file(note).find(":21436/photos/1"), std::string::npos);
}

}  // namespace
}  // namespace qm
