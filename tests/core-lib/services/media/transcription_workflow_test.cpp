// Pending voice-memo notes for new recordings, and the note of a recording.

#include <gtest/gtest.h>

#include "registry/index.hpp"
#include "services/media/transcription_workflow.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"

namespace qm::transcription_workflow {
namespace {
namespace fs = std::filesystem;

// SetUp saves a config that points at a vault inside the test's own temporary root, because
// create_pending_voice_asset is given no folder and the tests expect its notes below registry().
class PendingVoiceAssetTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    AppConfig config;
    config.quillmere_path = (root() / "vault").string();
    ASSERT_TRUE(config_service::save_config(config));
  }
  fs::path registry() const { return root() / "vault/Registry"; }
};

TEST_F(PendingVoiceAssetTest, WithoutAnIdentityTheNoteIsFiledByItsUtcDate) {
  PendingVoiceAsset asset;
  asset.audio_path = root() / "media/rec.m4a";
  asset.note_name = "rec";
  asset.language = "auto";
  // parse_utc_seconds yields a plain count of seconds, so it is turned into a duration and added
  // to the zero UtcTime.
  asset.captured_at =
      *frontmatter::parse_utc_seconds("2024-03-02T01:30:00Z") * std::chrono::seconds(1) + UtcTime();
  asset.created_at = asset.captured_at;
  auto note = create_pending_voice_asset(asset);
  ASSERT_TRUE(note) << note.error().display();
  // With no identity the path starts at voice/, without a person's folder. The hour is chosen to
  // catch local time: 01:30 UTC on 2 March is still 1 March in zones well west of UTC, which would
  // give 2024/03/01.
  EXPECT_EQ(*note, registry() / "voice/2024/03/02/rec.md");
  auto text = test::read_file(*note);
  EXPECT_TRUE(
      text.ends_with("---\n\n# Voice Memo\n\n## Transcription\n\n_Pending transcription..._\n"))
      << text;
  auto fm = *frontmatter::parse_asset_frontmatter(text);
  EXPECT_EQ(fm.registry_source, "cloud");
  EXPECT_EQ(fm.registry_provider, "icloud");
  // The language "auto" leaves no override in the front matter.
  EXPECT_FALSE(fm.language_override);
  EXPECT_FALSE(fm.ephemeral);
  EXPECT_FALSE(fm.identity);
  EXPECT_EQ(fm.audio_status, AudioStatus::Pending);
  EXPECT_EQ(fm.captured_at, "2024-03-02T01:30:00+00:00");

  // An import names its file; a language other than "auto" and an ephemeral
  // recording are written.
  asset.note_name = "imported";
  // The capital letter matters: only the exact spelling "auto" is dropped, so "Auto" is written as
  // an override just as given.
  asset.language = "Auto";
  asset.ephemeral = true;
  asset.original_filename = "call.m4a";
  note = create_pending_voice_asset(asset);
  ASSERT_TRUE(note) << note.error().display();
  text = test::read_file(*note);
  EXPECT_TRUE(text.ends_with(
      "---\n\n# Voice Memo\n\n_Imported from `call.m4a`_\n\n## Transcription\n\n_Pending transcription..._\n"))
      << text;
  fm = *frontmatter::parse_asset_frontmatter(text);
  EXPECT_EQ(fm.language_override, "Auto");
  EXPECT_EQ(fm.ephemeral, true);
  EXPECT_EQ(fm.original_filename, "call.m4a");
}

TEST_F(PendingVoiceAssetTest, TheNoteOfARecording) {
  auto media = root() / "media";
  fs::create_directories(media);
  auto inside = write_file("media/a.m4a", "x");
  // A source inside the media folder is its own answer. The index is null here, so this case must
  // be settled without one.
  EXPECT_EQ(find_note_for_source(fs::canonical(inside), "h", media, nullptr),
            fs::canonical(inside));
  auto index = registry::open(registry(), root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index);
  auto note = write_file(
      registry() / "me/voice/n.md",
      "---\nstatus: done\nsource_file_xxhash: h\ncaptured_at: 2024-01-01T00:00:00Z\n---\n");
  // The note is found through its index row, so writing the file alone would not be enough.
  ASSERT_TRUE(registry::upsert_item(*index, note));
  // The audio path does not exist and lies outside the media folder, which leaves the hash as the
  // only link to the note. The same path with the hash "other" finds nothing.
  EXPECT_EQ(find_note_for_source(root() / "elsewhere/a.m4a", "h", media, &*index), note);
  EXPECT_EQ(find_note_for_source(root() / "elsewhere/a.m4a", "other", media, &*index),
            std::nullopt);
}

}  // namespace
}  // namespace qm::transcription_workflow
