#include "services/vault/note_changes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_env.hpp"

namespace qm::note_changes {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NoteChangesTest : public test::TempEnvTest {
 protected:
  /// Whether a change is reported within ten seconds (events arrive on the
  /// watcher's own thread).
  static bool reported(NoteChanges& changes) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
      if (changes.take_changes()) return true;
    return false;
  }
  /// Lets the rest of one write's events arrive and drops them: a write is
  /// several events, and the first one is what reported() saw.
  static void settle(NoteChanges& changes) {
    std::this_thread::sleep_for(200ms);
    (void)changes.take_changes();
  }
  /// Whether nothing is reported for half a second.
  static bool quiet(NoteChanges& changes) {
    std::this_thread::sleep_for(500ms);
    return !changes.take_changes();
  }
};

// What counts: notes and folders, in folders old and new; other files do
// not (photos and videos sit beside the notes).
TEST_F(NoteChangesTest, ReportsNotesAndFoldersOnly) {
  fs::path registry = root() / "Registry";
  fs::path note = write_file("Registry/me/photos/2024/a.md", "---\nstatus: done\n---\n");
  auto changes = NoteChanges::watch(registry);
  ASSERT_TRUE(changes) << changes.error().display();
  NoteChanges& watch = **changes;
  EXPECT_TRUE(watch.take_changes()) << "what happened before the watch is looked at once";
  EXPECT_TRUE(quiet(watch));

  write_file("Registry/me/photos/2024/a.jpg", "jpeg");
  EXPECT_TRUE(quiet(watch)) << "a photo is no note";

  write_file("Registry/me/photos/2024/a.md", "---\nstatus: pending\n---\n");
  EXPECT_TRUE(reported(watch)) << "a note written";
  settle(watch);
  EXPECT_TRUE(quiet(watch));

  fs::create_directories(registry / "me/voice/2025");
  EXPECT_TRUE(reported(watch)) << "a folder made";
  settle(watch);
  write_file("Registry/me/voice/2025/b.md", "---\nstatus: done\n---\n");
  EXPECT_TRUE(reported(watch)) << "a note in a folder made after the watch began";

  fs::rename(note, registry / "me/photos/2024/renamed.md");
  EXPECT_TRUE(reported(watch)) << "a note moved";
  fs::remove(registry / "me/photos/2024/renamed.md");
  EXPECT_TRUE(reported(watch)) << "a note removed";
  fs::remove_all(registry / "me/voice");
  EXPECT_TRUE(reported(watch)) << "a folder removed";
}

TEST_F(NoteChangesTest, AMissingFolderCannotBeWatched) {
  EXPECT_FALSE(NoteChanges::watch(root() / "no-such-folder"));
}

}  // namespace
}  // namespace qm::note_changes
