// The readers' own read-only connection: never creates the file, and its
// questions read the rows the daemon's writer made.

#include "registry/read_only.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::registry {
namespace {
namespace fs = std::filesystem;

// Adds only the clearing of the configuration cache, which outlives a single test within the
// process.
class ReadOnlyIndexTest : public test::TempEnvTest {
 protected:
  void TearDown() override {
    // Without this a later test could still be given the vault path that the first test below
    // writes.
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
};

TEST_F(ReadOnlyIndexTest, TheConfiguredVaultsIndexIsNeverCreated) {
  // Points the configuration at a vault for which no index has been created, so opening has to
  // fail.
  write_file(config_dir() / "config.json",
             R"({"onboarding_complete": true, "onboarding_step": 0, "selected_assets": [])"
             R"(, "photos_permission_granted": false, "full_disk_access_granted": false)"
             R"(, "quillmere_path": "/data/V"})");
  // Makes the next lookup read the file just written and not settings cached earlier.
  config_service::invalidate_cache();
  auto missing = open_read_only();
  ASSERT_FALSE(missing);
  // The message must name the full path and the read-only mode; the text after the colon is left
  // open, and the whole message is printed on a mismatch.
  EXPECT_TRUE(missing.error().display().starts_with("Failed to open the registry index " +
                                                    default_index_path().string() + " read-only: "))
      << missing.error().display();
  // An open that may create the file would leave an empty database behind, which a later reader
  // could take for a real index.
  EXPECT_FALSE(fs::exists(default_index_path()));
}

// Every question against the schema the writer creates, on the writer's
// rows, with the writer's connection still open.
TEST_F(ReadOnlyIndexTest, TheQuestionsReadTheWritersRows) {
  const fs::path registry = root() / "vault" / "Registry";
  const fs::path file = root() / "cache" / "registry_index.sqlite";
  auto writer = open(registry, file);
  ASSERT_TRUE(writer) << writer.error().display();
  // The status line is already part of the note, so the yaml passed in must not set one again.
  auto add = [&](const std::string& rel, const std::string& yaml) {
    const auto note = write_file(registry / "me" / rel, "---\nstatus: done\n" + yaml + "---\n");
    EXPECT_TRUE(upsert_item(*writer, note)) << rel;
    return note.string();
  };
  const auto a =
      add("photos/a.md",
          "photo_uuid: A\ncaptured_at: '2024-06-01T10:00:00Z'\nsource_file: /s/a.jpg\n"
          "cloud_identifier: LIB-A:001:picture-1\nvisual_status: done\ncaption: a beach\n"
          "identity: me\nutc_offset: 7200\nlatitude: 59.3\nlongitude: 18.1\nis_favorite: true\n");
  // Captured two seconds after A, so that a narrow time window can tell the two apart.
  const auto b = add("photos/b.md",
                     "photo_uuid: B\ncaptured_at: '2024-06-01T10:00:02Z'\nvisual_status: failed\n"
                     "cloud_identifier: LIB-B:001:picture-1\n");
  // Has neither a capture time nor a usable cloud identifier, which makes it the empty case for
  // the dated queries.
  const auto c =
      add("photos/c.md", "photo_uuid: C\nvisual_status: processing\ncloud_identifier: ''\n");
  // Shares its file hash with v2; v3 has no hash and must be missing from the memo list.
  const auto v1 =
      add("voice/v1.md", "source_file_xxhash: h1\naudio_status: done\ntranscription: words\n");
  const auto v2 =
      add("voice/v2.md",
          "source_file_xxhash: h1\ntranscription_accepted: true\ntranscript_only: true\n"
          "captured_at: '2024-06-01T10:00:00Z'\n");
  add("voice/v3.md", "audio_status: done\n");

  auto index = open_read_only(file);
  ASSERT_TRUE(index) << index.error().display();
  const std::int64_t t0 = 1717236000;  // 2024-06-01T10:00:00Z

  EXPECT_EQ(photo_source_file(*index, "A").value(), "/s/a.jpg");
  // The photo exists but has no source file, which reads as no value and not as an error.
  EXPECT_EQ(photo_source_file(*index, "B").value(), std::nullopt);
  auto note = photo_note(*index, "A").value();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->file_path, a);
  EXPECT_EQ(note->identity_id, "me");
  // A note without an identity gives empty text, while an unknown uuid gives no note at all.
  EXPECT_EQ(photo_note(*index, "B").value()->identity_id, "");
  EXPECT_EQ(photo_note(*index, "none").value(), std::nullopt);
  auto dated = photo_note_capture(*index, "B").value();
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->file_path, b);
  EXPECT_EQ(dated->captured_at, t0 + 2);
  EXPECT_EQ(photo_note_capture(*index, "C").value(), std::nullopt);  // no capture time
  EXPECT_EQ(photo_cloud_identifier(*index, "B").value(), "LIB-B:001:picture-1");
  EXPECT_EQ(photo_cloud_identifier(*index, "none").value(), std::nullopt);

  auto capture = photo_cloud_capture(*index, "A").value();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->cloud_identifier, "LIB-A:001:picture-1");
  EXPECT_EQ(capture->captured_at, t0);
  EXPECT_EQ(photo_cloud_capture(*index, "C").value(), std::nullopt);
  // B lies exactly on the upper bound and is found, so that end is inclusive; A lies one second
  // before the lower bound.
  auto window = cloud_captures_between(*index, t0 + 1, t0 + 2).value();
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].cloud_identifier, "LIB-B:001:picture-1");

  auto row = dated_photo_row(*index, "A").value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->captured_at, t0);
  EXPECT_EQ(row->utc_offset, 7200);
  EXPECT_EQ(row->latitude, 59.3);
  EXPECT_EQ(row->longitude, 18.1);
  EXPECT_EQ(row->identity_id, "me");
  EXPECT_TRUE(row->is_favorite);
  EXPECT_EQ(dated_photo_row(*index, "C").value(), std::nullopt);
  // Both A and B fall within these 60 seconds on either side, so only the missing caption keeps B
  // out.
  auto captioned = captioned_photos_between(*index, t0 - 60, t0 + 60).value();
  ASSERT_EQ(captioned.size(), 1u);
  EXPECT_EQ(captioned[0].photo_uuid, "A");
  EXPECT_EQ(uncaptioned_photo_notes(*index, "B").value(), std::vector<std::string>{b});
  EXPECT_TRUE(uncaptioned_photo_notes(*index, "A").value().empty());
  // Only the processing state counts: A is done and B has failed.
  EXPECT_EQ(visual_processing_notes(*index).value(), std::vector<std::string>{c});

  auto memos = hashed_voice_memos(*index).value();
  ASSERT_EQ(memos.size(), 2u);
  // Sorted by path here, so the checks by index do not rely on the order of the rows.
  std::sort(memos.begin(), memos.end(),
            [](const auto& x, const auto& y) { return x.file_path < y.file_path; });
  EXPECT_EQ(memos[0].file_path, v1);
  EXPECT_EQ(memos[0].source_file_xxhash, "h1");
  // The length of the transcription "words", which has five characters.
  EXPECT_EQ(memos[0].transcript_len, 5);
  EXPECT_TRUE(memos[0].audio_done);
  EXPECT_FALSE(memos[0].transcription_accepted);
  EXPECT_EQ(memos[0].captured_at, std::nullopt);
  EXPECT_TRUE(memos[0].file_mtime);
  EXPECT_EQ(memos[1].file_path, v2);
  EXPECT_TRUE(memos[1].transcription_accepted);
  EXPECT_TRUE(memos[1].transcript_only);
  // v2 sets no audio status, and a missing one reads as not done.
  EXPECT_FALSE(memos[1].audio_done);
  EXPECT_EQ(memos[1].captured_at, t0);
}

}  // namespace
}  // namespace qm::registry
