/*
 * Runs two rewriters of Markdown notes against real files in a temporary folder: one puts notes
 * stuck in processing back in the queue, the other moves photo links to a new address. For the
 * first, a hand-made index names the candidates, while the lock in each note on disk decides
 * whether it may be touched. For the second, the notes are found by walking a folder, and a list
 * in the saved config records which migrations have run. Results are mostly compared as whole file
 * texts, so a changed blank or line end fails a test too.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/caption_unreachable_retry.hpp"
#include "services/photo_url_migration.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/note_lock.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

class RequeueTest : public test::TempEnvTest {
 protected:
  // The front matter must end in a newline, because the closing fence is appended directly. The
  // default body has trailing blanks, so a rewrite that trims text shows up.
  fs::path note(const std::string& name, const std::string& front,
                const std::string& body = "\nBody  \n") {
    write_file("Registry/me/photos/" + name, "---\n" + front + "---\n" + body);
    return root() / "Registry/me/photos" / name;
  }
  // Creates a table with just a path and a status column, and lists every given path as
  // processing. Call it once per test: a second call would open the same file and fail on the
  // existing table.
  fs::path index_with(const std::vector<fs::path>& processing) {
    fs::path db_path = root() / "index.sqlite";
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE registry_items (file_path TEXT PRIMARY KEY, visual_status TEXT)");
    for (const auto& p : processing) {
      SQLite::Statement q(db, "INSERT INTO registry_items VALUES (?1, 'processing')");
      q.bind(1, p.string());
      q.exec();
    }
    return db_path;
  }
};

TEST_F(RequeueTest, RewritesNotesWhoseLockNoLongerBinds) {
  // A lock reads host:process:time. The host must match what the code under test sees as its own,
  // or the own and dead cases would be judged as foreign locks.
  auto host = note_lock::host_name().value_or("h");
  auto now = std::to_string(std::time(nullptr));
  fs::path free =
      note("free.md",
           "status: done\nvisual_status: processing\nrelevant_to_skills: [x]\ncaption: kept\n");
  // This very test process holds the lock and is running, so the note must stay as it is.
  fs::path own = note("own.md", "status: pending\nvisual_status: processing\nlock: " + host + ":" +
                                    std::to_string(::getpid()) + ":" + now + "\n");
  // The host matches and the time is fresh, so only the missing process frees this lock. The case
  // needs process 2147483 not to be running.
  fs::path dead = note("dead.md", "status: pending\nvisual_status: processing\nlock: " + host +
                                      ":2147483:" + now + "\n");
  // A process on another host cannot be checked from here, so age decides: a lock 3700 seconds old
  // no longer binds, while the one taken now does.
  fs::path foreign_old =
      note("old.md", "status: pending\nvisual_status: processing\nlock: elsewhere:1:" +
                         std::to_string(std::time(nullptr) - 3700) + "\n");
  fs::path foreign_new =
      note("new.md", "status: pending\nvisual_status: processing\nlock: elsewhere:1:" + now + "\n");
  // Listed in the index but never written: a note that has disappeared is passed over and neither
  // counted nor reported as an error.
  fs::path gone = root() / "Registry/me/photos/gone.md";
  std::string own_before = test::read_file(own), new_before = test::read_file(foreign_new);

  auto n = caption_unreachable_retry::requeue_processing_notes(
      index_with({free, own, dead, foreign_old, foreign_new, gone}));
  ASSERT_TRUE(n) << n.error().display();
  // The three are the note without a lock, the one with the dead process and the one with the old
  // foreign lock.
  EXPECT_EQ(*n, 3u);
  // Even a status of done goes back to pending. The front matter is written anew, which turns the
  // inline list into a block list, while the caption and the body keep their text.
  EXPECT_EQ(
      test::read_file(free),
      "---\nstatus: pending\nvisual_status: pending\nrelevant_to_skills:\n- x\ncaption: kept\n---\n\nBody  \n");
  EXPECT_EQ(test::read_file(dead), "---\nstatus: pending\nvisual_status: pending\n---\n\nBody  \n");
  EXPECT_EQ(test::read_file(foreign_old),
            "---\nstatus: pending\nvisual_status: pending\n---\n\nBody  \n");
  EXPECT_EQ(test::read_file(own), own_before);
  EXPECT_EQ(test::read_file(foreign_new), new_before);
  // No temporary file of the rewrite may stay behind among the notes.
  for (const auto& e : fs::directory_iterator(root() / "Registry/me/photos"))
    EXPECT_EQ(e.path().string().find("requeue-tmp"), std::string::npos) << e.path();
}

TEST_F(RequeueTest, MissingIndexIsAnError) {
  EXPECT_FALSE(caption_unreachable_retry::requeue_processing_notes(root() / "none.sqlite"));
  // An index without candidates is a success with zero, unlike an index that does not exist.
  auto zero = caption_unreachable_retry::requeue_processing_notes(index_with({}));
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
}

TEST_F(RequeueTest, LinkRewriteReplacesBothPrefixesInNotesOnly) {
  write_file("R/a/one.md", "![](http://old-a/p/1) and ![](http://old-b/p/2)\n");
  write_file("R/a/two.md", "only ![](http://new/p/3)\n");
  write_file("R/b/three.MD", "http://old-a/p/4\n");
  write_file("R/b/four.txt", "http://old-a/p/5\n");
  write_file("R/b/same.md", "http://new/x\n");
  // The last two bytes are not valid UTF-8. The note holds an old prefix and is counted as
  // scanned, but it must stay byte for byte.
  const std::string not_text = "![](http://old-a/p/6) \xff\xfe\n";
  write_file("R/b/not-text.md", not_text);
  fs::create_symlink(root() / "R/a/one.md", root() / "R/b/link.md");
  auto counts = photo_url_migration::rewrite_note_links(
      root() / "R", "photo_url_v1", "http://old-a", "http://old-b", "http://new");
  // The four are one.md, two.md, same.md and not-text.md. The upper-case extension, the .txt file
  // and the symbolic link are not counted; following the link would make it five.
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
  auto empty = photo_url_migration::rewrite_note_links(root() / "missing", "x", "a", "b", "c");
  EXPECT_EQ(empty.scanned, 0u);
}

TEST_F(RequeueTest, PhotoLinkMigrationRewritesOnceAndRecordsItself) {
  // Loads the config from disk on each call, so it shows what was really saved and not a copy held
  // in memory.
  auto recorded = [] {
    auto config = config_service::load_config();
    return config ? config->completed_migrations : std::vector<std::string>{};
  };
  // Only the first line should move. The second holds near misses: an address without the photos
  // path, one with https and one in capitals.
  write_file("Registry/me/photos/a.md",
             "![](http://localhost:21435/photos/1) ![](http://127.0.0.1:21435/photos/2)\n"
             "http://localhost:21435 https://127.0.0.1:21435/x HTTP://LOCALHOST:21435/y\n");
  const auto note = root() / "Registry/me/photos/a.md";

  // On the old port nothing is read or written; the migration records itself.
  ASSERT_TRUE(
      photo_url_migration::run_photo_url_migration(root() / "Registry", "photo_url_v1", 21435));
  EXPECT_EQ(recorded(), std::vector<std::string>{"photo_url_v1"});
  EXPECT_NE(test::read_file(note).find("localhost:21435/photos/1"), std::string::npos);

  // A new migration name is needed, since photo_url_v1 is already recorded and would not run
  // again.
  ASSERT_TRUE(
      photo_url_migration::run_photo_url_migration(root() / "Registry", "photo_url_v2", 21436));
  EXPECT_EQ(test::read_file(note),
            "![](http://127.0.0.1:21436/photos/1) ![](http://127.0.0.1:21436/photos/2)\n"
            "http://localhost:21435 https://127.0.0.1:21435/x HTTP://LOCALHOST:21435/y\n");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"photo_url_v1", "photo_url_v2"}));

  // Recorded: a later start on yet another port leaves the notes alone.
  ASSERT_TRUE(
      photo_url_migration::run_photo_url_migration(root() / "Registry", "photo_url_v2", 21437));
  EXPECT_NE(test::read_file(note).find(":21436/photos/1"), std::string::npos);
}

}  // namespace
}  // namespace qm
