/*
 * Checks how photo notes left in `processing` are put back to `pending`. The tests write notes to
 * disk and list their paths in a small SQLite index, then call the requeue on that index. The
 * index names the candidates, while the lock line in each note decides whether it is rewritten. A
 * second kind of lock, taken through note_edit, keeps two writers of one note apart, and the
 * requeue has to wait for it before it reads the note.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "services/media/caption_unreachable_retry.hpp"
#include "support/test_env.hpp"
#include "utils/note_edit.hpp"
#include "utils/note_lock.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

class RequeueTest : public test::TempEnvTest {
 protected:
  // `front` must end in a newline, since the closing `---` follows it directly. The default body
  // has trailing blanks, so a rewrite that tidied the body would show.
  fs::path note(const std::string& name, const std::string& front,
                const std::string& body = "\nBody  \n") {
    write_file("Registry/me/photos/" + name, "---\n" + front + "---\n" + body);
    return root() / "Registry/me/photos" / name;
  }
  // Builds the index with just the two columns these tests need. The database closes on return,
  // before the requeue opens the file by its path.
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

// Three of the six paths are requeued: the note without a lock, the one locked by a dead process
// and the one with an old foreign lock.
TEST_F(RequeueTest, RewritesNotesWhoseLockNoLongerBinds) {
  auto host = note_lock::host_name().value_or("h");
  auto now = std::to_string(std::time(nullptr));
  fs::path free =
      note("free.md",
           "status: done\nvisual_status: processing\nrelevant_to_skills: [x]\ncaption: kept\n");
  // This process is alive and the lock is fresh, so the note must stay as it is.
  fs::path own = note("own.md", "status: pending\nvisual_status: processing\nlock: " + host + ":" +
                                    std::to_string(::getpid()) + ":" + now + "\n");
  // Same host and a fresh time, but a process id expected not to be running, so the lock does not
  // bind.
  fs::path dead = note("dead.md", "status: pending\nvisual_status: processing\nlock: " + host +
                                      ":2147483:" + now + "\n");
  // A process on another host cannot be looked up from here, so age decides: 3700 seconds is too
  // old, while the same lock taken now still holds.
  fs::path foreign_old =
      note("old.md", "status: pending\nvisual_status: processing\nlock: elsewhere:1:" +
                         std::to_string(std::time(nullptr) - 3700) + "\n");
  fs::path foreign_new =
      note("new.md", "status: pending\nvisual_status: processing\nlock: elsewhere:1:" + now + "\n");
  // Listed in the index but never written to disk. It must be skipped without being counted and
  // without failing the run.
  fs::path gone = root() / "Registry/me/photos/gone.md";
  std::string own_before = test::read_file(own), new_before = test::read_file(foreign_new);

  auto n = caption_unreachable_retry::requeue_processing_notes(
      index_with({free, own, dead, foreign_old, foreign_new, gone}));
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 3u);
  // Both status fields go to `pending`, even where `status` was `done`. The frontmatter is written
  // anew, so `[x]` becomes a block list, while the body keeps its bytes.
  EXPECT_EQ(
      test::read_file(free),
      "---\nstatus: pending\nvisual_status: pending\nrelevant_to_skills:\n- x\ncaption: kept\n---\n\nBody  \n");
  EXPECT_EQ(test::read_file(dead), "---\nstatus: pending\nvisual_status: pending\n---\n\nBody  \n");
  EXPECT_EQ(test::read_file(foreign_old),
            "---\nstatus: pending\nvisual_status: pending\n---\n\nBody  \n");
  EXPECT_EQ(test::read_file(own), own_before);
  EXPECT_EQ(test::read_file(foreign_new), new_before);
  for (const auto& e : fs::directory_iterator(root() / "Registry/me/photos"))
    EXPECT_EQ(e.path().string().find("requeue-tmp"), std::string::npos) << e.path();
}

// Another writer of the note holds its lock: nothing is written until it
// lets go, and what it wrote meanwhile (its own live lock) is what counts.
TEST_F(RequeueTest, WaitsForTheNotesLockAndSeesWhatItsHolderWrote) {
  fs::path photo = note("held.md", "status: pending\nvisual_status: processing\n");
  const std::string before = test::read_file(photo);
  auto index = index_with({photo});
  // Declared outside the block on purpose. A future from std::async waits in its destructor, so if
  // it were destroyed while `held` still lived, a failure there would deadlock.
  std::future<Result<uint64_t>> requeued;
  {
    auto held = note_edit::lock_note(photo);
    requeued = std::async(std::launch::async, [&] {
      return caption_unreachable_retry::requeue_processing_notes(index);
    });
    // Bounded: the requeue must not finish while the lock is held.
    EXPECT_EQ(requeued.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(test::read_file(photo), before);
    // Written while the lock is still held. The requeue gets the lock afterwards and must judge
    // this text, with its live lock line, and not the unlocked note it was started on.
    write_file("Registry/me/photos/held.md",
               "---\nstatus: processing\nvisual_status: processing\nlock: " +
                   note_lock::host_name().value_or("h") + ":" + std::to_string(::getpid()) + ":" +
                   std::to_string(std::time(nullptr)) + "\n---\n");
  }
  auto n = requeued.get();
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 0u);
  EXPECT_NE(test::read_file(photo).find("lock: "), std::string::npos);
}

TEST_F(RequeueTest, MissingIndexIsAnError) {
  // An index file that does not exist is an error, while an index without rows is a success with a
  // count of zero.
  EXPECT_FALSE(caption_unreachable_retry::requeue_processing_notes(root() / "none.sqlite"));
  auto zero = caption_unreachable_retry::requeue_processing_notes(index_with({}));
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
}

}  // namespace
}  // namespace qm
