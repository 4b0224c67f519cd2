// The voice-memo de-duplication on a fixture vault: the best note of each
// group is kept, the others deleted, and never the last copy of a recording's
// note, whatever the index says.

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "registry/index.hpp"
#include "services/media/voice_memo_dedup.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/app_events.hpp"

namespace qm::voice_memo_dedup {
namespace {
namespace fs = std::filesystem;

class VoiceMemoDedupTest : public test::TempEnvTest {
 protected:
  // The index is opened before a note exists, and each test fills it through add(). It sits in an
  // optional because it can only be had from the opened result.
  void SetUp() override {
    TempEnvTest::SetUp();
    db = root() / "cache/registry_index.sqlite";
    auto opened = registry::open(registry(), db);
    ASSERT_TRUE(opened) << opened.error().display();
    index.emplace(*opened);
  }
  fs::path registry() const { return root() / "vault/Registry"; }
  // Writes a finished note and indexes it at once, so disk and index agree until a test changes a
  // file behind the index's back. The yaml must end in a newline, since the closing fence follows
  // it directly.
  fs::path add(const std::string& rel, const std::string& yaml) {
    auto note = write_file(registry() / "me/voice" / rel, "---\nstatus: done\n" + yaml + "---\n");
    EXPECT_TRUE(registry::upsert_item(*index, note));
    return note;
  }
  fs::path db;
  std::optional<RegistryIndex> index;
  test::EventRecorder events;
};

TEST_F(VoiceMemoDedupTest, TheBestNoteOfEachGroupIsKept) {
  // Acceptance outweighs both a finished transcription and its length: this note is pending with 5
  // characters, yet it beats b.md, which is done with 9000.
  auto accepted = add(
      "a.md",
      "source_file_xxhash: h1\ntranscription_accepted: true\naudio_status: pending\ntranscription: short\n");
  auto long_done = add("b.md", "source_file_xxhash: h1\naudio_status: done\ntranscription: " +
                                   std::string(9000, 'x') + "\n");
  // The two h2 notes have the same front matter, so the folder decides: 2024/05/01 matches the
  // capture date and "elsewhere" does not.
  auto dated =
      add("2024/05/01/c.md", "source_file_xxhash: h2\ncaptured_at: 2024-05-01T10:00:00Z\n");
  auto undated =
      add("elsewhere/d.md", "source_file_xxhash: h2\ncaptured_at: 2024-05-01T10:00:00Z\n");
  // A hash held by one note forms no group, which is why five notes give 2 groups and 2 deletions.
  auto alone = add("e.md", "source_file_xxhash: h3\n");
  auto message = run_voice_memo_dedup(db, events);
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ(
      *message,
      "Voice memo dedup complete: 2 duplicate groups processed, 2 stale files deleted. Re-index to refresh the registry.");
  EXPECT_TRUE(fs::exists(accepted));
  EXPECT_FALSE(fs::exists(long_done));
  EXPECT_TRUE(fs::exists(dated));
  EXPECT_FALSE(fs::exists(undated));
  EXPECT_TRUE(fs::exists(alone));
  // The last progress event carries the same text as the returned message.
  EXPECT_EQ(events.messages(),
            (std::vector<std::string>{"Opening registry index...",
                                      "Querying for duplicate voice memo hashes...",
                                      "Found 2 groups of duplicate voice memos", *message}));
}

TEST_F(VoiceMemoDedupTest, TheLastCopyOnDiskIsNeverDeleted) {
  auto best = add("a.md", "source_file_xxhash: h1\ntranscription_accepted: true\n");
  auto second = add("b.md", "source_file_xxhash: h1\naudio_status: done\n");
  auto changed = add("c.md", "source_file_xxhash: h1\n");
  // Since the index was built: the best note is gone, another now holds other audio.
  fs::remove(best);
  // The file is rewritten without a new upsert, so the index still lists it under h1. By the index
  // alone a.md would be kept and b.md deleted, though b.md is now the only h1 note on disk.
  write_file(changed, "---\nstatus: done\nsource_file_xxhash: other\n---\n");
  ASSERT_TRUE(run_voice_memo_dedup(db, events));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(fs::exists(changed));
}

TEST_F(VoiceMemoDedupTest, NothingToDoAndNoIndex) {
  // The hash occurs once, so the run succeeds with a message of its own instead of reporting zero
  // groups.
  add("a.md", "source_file_xxhash: h1\n");
  EXPECT_EQ(run_voice_memo_dedup(db, events).value(),
            "No duplicate voice memos found — nothing to deduplicate");
  auto missing = run_voice_memo_dedup(root() / "none.sqlite", events);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Registry index not found — run indexing first");
}

TEST(VoiceMemoDedupScore, ScoreAndCaptureDateFolder) {
  // The time is 2024-05-01 10:00 UTC, the day named by the path. The length of 20000 counts in
  // full and the two set flags add 10000 and 50000, which makes 80000.
  DedupCandidate c{
      "/r/me/voice/2024/05/01/a.md", 1714557600, std::nullopt, 20000, true, true, false};
  EXPECT_EQ(c.score(), 10000u + 50000u + 20000u);
  EXPECT_TRUE(in_capture_date_folder(c));
  // Without a capture time there is no date to compare with the folder, so the answer is no even
  // though the path looks dated.
  c.captured_at.reset();
  EXPECT_FALSE(in_capture_date_folder(c));
}

}  // namespace
}  // namespace qm::voice_memo_dedup
