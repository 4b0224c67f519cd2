/*
 * Tests the timeline's path without an index: load_items_from_files turns voice memo notes into
 * timeline items straight from their frontmatter. voice_memo_audio_available, which decides
 * whether a recording can be played, is then tried alone with each mix of source and library
 * folder. The last test fixes the JSON an item is exported as, where some keys are always present
 * and others appear only with a value.
 */
#include "services/life/timeline_service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "codec/codec.hpp"
#include "services/life/timeline_data.hpp"
#include "support/test_env.hpp"
#include "utils/frontmatter.hpp"

namespace qm::timeline_service {
namespace {
namespace fs = std::filesystem;

// Each test works on its own copy of the fixture vault, so notes can be added without changing the
// shared files.
class TimelineFileScanTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault = root() / "vault";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", vault, fs::copy_options::recursive);
  }
  fs::path vault;
};

TEST_F(TimelineFileScanTest, VoiceMemosOnlyFromTheirNotes) {
  write_file(
      "vault/Registry/me/voice/2024/memo.md",
      "---\ncaptured_at: 2024-06-01T10:00:00Z\nstatus: done\naudio_status: not_applicable\n"
      "voice_source: apple_voice_memos\nsource_file: gone.m4a\nreview_status: auto_reviewed\n"
      "reviewed_at: 2024-06-02T08:00:00.250Z\nintent: reminder\ntranscription: buy milk\n---\n");
  write_file("vault/Registry/me/voice/2024/lost.md",
             "---\nstatus: processing\nvoice_source: app_recorded\nsource_file: " +
                 (root() / "gone.wav").string() + "\n---\n");
  // The list is never closed, so this frontmatter does not parse. The note is skipped without
  // ending the scan: only the walk, the memo and the lost one come out.
  write_file("vault/Registry/me/voice/2024/broken.md", "---\nstatus: [\n---\n");
  auto scan = load_items_from_files(vault / "Registry", vault / "Notes");
  EXPECT_TRUE(scan.photos.empty());  // photos and videos wait for the index
  // Keyed by id, so the checks do not depend on the order in which the scan meets the files.
  std::map<std::string, TimelineItem> by_id;
  for (auto& it : scan.voice)
    by_id[it.id] = it;
  ASSERT_EQ(by_id.size(), 3u);

  // The id is "voice-memo-" followed by the file name without its extension, spaces included. This
  // note comes from the fixture vault.
  const TimelineItem& walk = by_id.at("voice-memo-2024-05-01 Walk");
  EXPECT_EQ(walk.type, "voice_memo");
  EXPECT_EQ(walk.title, "Voice Memo");
  EXPECT_EQ(walk.status, "pending");
  EXPECT_FALSE(walk.processed);
  EXPECT_EQ(walk.audio_status, "processing");
  EXPECT_EQ(walk.voice_source, "AppRecorded");
  EXPECT_EQ(walk.media_type, "audio");
  EXPECT_EQ(walk.transcription, std::nullopt);  // the body is not read here
  EXPECT_TRUE(walk.is_accessible);              // no source file
  EXPECT_EQ(walk.file_path, (vault / "Registry/me/voice/2024-05-01 Walk.md").string());

  const TimelineItem& memo = by_id.at("voice-memo-memo");
  // Milliseconds since the epoch: 10:00 UTC on 1 June 2024 is 1717236000 seconds, times 1000.
  EXPECT_EQ(memo.timestamp, 1717236000000);
  EXPECT_EQ(memo.status, "done");
  EXPECT_TRUE(memo.processed);
  // Status words are exported in lower case without the underscore they have in the note, so
  // not_applicable becomes "notapplicable". The voice source takes the form "AppleVoiceMemos"
  // instead, and the Z of reviewed_at turns into +00:00 with its milliseconds kept.
  EXPECT_EQ(memo.audio_status, "notapplicable");
  EXPECT_EQ(memo.review_status, "autoreviewed");
  EXPECT_EQ(memo.intent, "reminder");
  EXPECT_EQ(memo.reviewed_at, "2024-06-02T08:00:00.250+00:00");
  EXPECT_EQ(memo.voice_source, "AppleVoiceMemos");
  EXPECT_EQ(memo.transcription, "buy milk");
  EXPECT_TRUE(memo.is_accessible);  // no library folder known
  EXPECT_EQ(memo.caption, std::nullopt);
  EXPECT_EQ(memo.photo_uuid, std::nullopt);

  const TimelineItem& lost = by_id.at("voice-memo-lost");
  EXPECT_EQ(lost.status, "processing");
  // The recording's full path names a file that does not exist. The item is still listed, just
  // marked as not accessible.
  EXPECT_FALSE(lost.is_accessible);
  EXPECT_EQ(lost.date, "");  // no capture time
  EXPECT_EQ(lost.timestamp, 0);
}

TEST_F(TimelineFileScanTest, NoRegistryFolderGivesNothing) {
  // A missing folder is not an error; the scan simply comes back empty.
  auto scan = load_items_from_files(root() / "missing", root() / "missing");
  EXPECT_TRUE(scan.photos.empty());
  EXPECT_TRUE(scan.voice.empty());
}

TEST_F(TimelineFileScanTest, AudioAvailability) {
  fs::path library = root() / "library";
  write_file("library/here.m4a", "x");
  fs::path here = write_file("rec/here.wav", "x");
  struct Case {
    std::optional<std::string> source;
    std::optional<VoiceSource> kind;
    std::optional<fs::path> library;
    // Without a source there is nothing to miss, so the memo counts as available. A full path is
    // checked on disk whatever the kind. The bare names of AppleVoiceMemos are looked up in the
    // library folder, and while that folder is unknown they are given the benefit of the doubt:
    // gone.m4a is available without a library but not with one.
    bool available;
  } cases[] = {
      {std::nullopt, VoiceSource::AppRecorded, std::nullopt, true},
      {here.string(), std::nullopt, std::nullopt, true},
      {here.string(), VoiceSource::AppRecorded, std::nullopt, true},
      {(root() / "gone.wav").string(), VoiceSource::CliImported, std::nullopt, false},
      {"gone.m4a", VoiceSource::AppleVoiceMemos, std::nullopt, true},
      {"here.m4a", VoiceSource::AppleVoiceMemos, library, true},
      {"gone.m4a", VoiceSource::AppleVoiceMemos, library, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.value_or("<none>"));
    AssetFrontmatter fm;
    fm.source_file = c.source;
    fm.voice_source = c.kind;
    EXPECT_EQ(voice_memo_audio_available(fm, c.library), c.available);
  }
}


// The export writes the item's always-present keys, with nulls, and leaves
// out every later key that holds nothing.
TEST(TimelineItemJson, AbsentKeysAreNullOrLeftOut) {
  registry::TimelineItem item;
  item.id = "a";
  // JSON has no way to write NaN, so it becomes null like an absent value. This key is always
  // present, while people and is_hidden are unset here and do not appear at all.
  item.transcription_elapsed_secs = std::nan("");
  EXPECT_EQ(codec::to_json(item),
            R"({"id":"a","type":"","date":"","timestamp":0,"title":"","description":null,)"
            R"("transcription":null,"file_path":null,"processed":false,"status":"","photo_uuid":null,)"
            R"("caption":null,"caption_error":null,"transcription_error":null,"media_type":null,)"
            R"("visual_status":null,"audio_status":null,"is_from_current_identity":true,)"
            R"("is_accessible":true,"transcription_elapsed_secs":null})");
  item.transcription_elapsed_secs = 1.5;
  // An empty list and false are values, not absence, so both keys must now be written. The people
  // key comes after the always-present ones, which ends_with pins down.
  item.people = std::vector<std::string>{};
  item.is_hidden = false;
  const std::string text = codec::to_json(item);
  EXPECT_NE(text.find(R"("is_hidden":false,)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("transcription_elapsed_secs":1.5,"people":[]})")) << text;
}

}  // namespace
}  // namespace qm::timeline_service
