// A worker's front-matter update (geocoding, metadata enrichment): it waits
// for the note's lock, and never writes over a change made meanwhile.

#include "workers/note_update.hpp"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "utils/note_lock.hpp"

namespace qm::note_update {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks that a worker's front-matter change is applied only when nobody else is working on the
// note, and that the body survives it. Each test hands update_front_matter a callback that edits
// the parsed fields, then compares the returned Outcome with the text on disk. Other writers are
// played by a lock in the front matter, a write from inside the callback, and a held note lock.
class NoteUpdateTest : public test::TempEnvTest {
 protected:
  std::string read(const fs::path& p) { return file_text::read_all(p).value_or(""); }
  static void set_place(AssetFrontmatter& fm) { fm.locality = "Oslo"; }
};

TEST_F(NoteUpdateTest, OutcomesKeepTheBodyByteForByte) {
  // The body has a "---" line of its own, so the update must stop at the first closing fence and
  // not at the last.
  const std::string body = "# Photo\n\n---\nnot a fence of ours\n";
  auto note = write_file("n/photo.md", "---\nstatus: done\n---\n" + body);
  EXPECT_EQ(update_front_matter(note, set_place).value(), Outcome::Written);
  EXPECT_TRUE(read(note).ends_with("\n---\n" + body)) << read(note);
  EXPECT_NE(read(note).find("locality: Oslo"), std::string::npos);
  // The locality is already Oslo, so the callback changes nothing.
  EXPECT_EQ(update_front_matter(note, set_place).value(), Outcome::Unchanged);

  EXPECT_EQ(update_front_matter(root() / "n/none.md", set_place).value(), Outcome::Gone);

  auto held = write_file("n/held.md", "---\nstatus: processing\nlock: " +
                                          note_lock::new_lock_text() + "\n---\nbody\n");
  const auto before = read(held);
  EXPECT_EQ(update_front_matter(held, set_place).value(), Outcome::Busy);
  EXPECT_EQ(read(held), before);
}

TEST_F(NoteUpdateTest, AChangeMadeMeanwhileStands) {
  auto note = write_file("n/photo.md", "---\nstatus: done\n---\nbody\n");
  const std::string theirs = "---\nstatus: done\ncaption: A dog\n---\nbody\n";
  // The callback runs after the note was read and before it is written back, so a write made here
  // lands exactly in that gap.
  auto outcome = update_front_matter(note, [&](AssetFrontmatter& fm) {
    write_file("n/photo.md", theirs);  // another process writes between our read and write
    set_place(fm);
  });
  EXPECT_EQ(outcome.value(), Outcome::Busy);
  EXPECT_EQ(read(note), theirs);
}

TEST_F(NoteUpdateTest, WaitsForTheNoteLockOfAnotherWriter) {
  auto note = write_file("n/photo.md", "---\nstatus: done\n---\nbody\n");
  std::future<Result<Outcome>> update;
  {
    auto held = note_edit::lock_note(note);
    // The explicit launch policy matters: a deferred task would report `deferred` from wait_for
    // instead of `timeout`. The task must also be collected after this block, since the lock is
    // released only when `held` goes out of scope.
    update = std::async(std::launch::async, [&] { return update_front_matter(note, set_place); });
    EXPECT_EQ(update.wait_for(200ms), std::future_status::timeout);
    // The other writer's change, made while it holds the lock.
    write_file("n/photo.md", "---\nstatus: done\ncaption: A dog\n---\nbody\n");
  }
  EXPECT_EQ(update.get().value(), Outcome::Written);
  // Both fields are present only if the update read the note after it got the lock; text read
  // earlier would lack the caption.
  EXPECT_NE(read(note).find("caption: A dog"), std::string::npos) << read(note);
  EXPECT_NE(read(note).find("locality: Oslo"), std::string::npos) << read(note);
}

}  // namespace
}  // namespace qm::note_update
