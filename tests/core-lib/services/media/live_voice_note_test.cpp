// The note of a live recording: its name, the transcript file beside it,
// the two forms of a new note and what an existing one keeps.

#include <gtest/gtest.h>

#include "registry/slot.hpp"
#include "services/media/live_voice_note.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Keeps the event names in the order they were sent and drops the payloads.
struct Recorded final : EventEmitter {
  void emit(std::string_view event, nlohmann::json) override { names.emplace_back(event); }
  std::vector<std::string> names;
};

TEST(LiveVoiceNoteNames, StemsExtensionsAndTheTranscriptFile) {
  // Extensions match in any letter case. `.aac` is not among those removed, and only the last
  // extension goes, so "a.b.webm" gives "a.b".
  for (auto [name, stem] : std::vector<std::pair<std::string, std::string>>{
           {"Memo.M4A", "Memo"}, {"memo.qta", "memo"}, {"memo.aac", "memo.aac"}, {"a.b.webm", "a.b"}, {"plain", "plain"}})
    EXPECT_EQ(live_voice_note::strip_audio_extension(name), stem) << name;
  // The stem uses UTC: 23:30 at two hours behind is 01:30 on the next day. The id is cut to eight
  // characters, and a shorter one is used whole.
  EXPECT_EQ(live_voice_note::voice_file_stem("2025-03-14T23:30:00-02:00", "0123456789abcdef"),
            "20250315 013000-01234567");
  EXPECT_EQ(live_voice_note::voice_file_stem("2025-03-14T23:30:00Z", "abc"), "20250314 233000-abc");
  EXPECT_EQ(live_voice_note::live_transcript_path("/v/x/memo.md"), fs::path("/v/x/memo.live.txt"));
  // Only `.md` is replaced. Dropping `.aac` as well would give this recording the same transcript
  // file as memo.md.
  EXPECT_EQ(live_voice_note::live_transcript_path("/v/x/memo.aac.md"), fs::path("/v/x/memo.aac.live.txt"));
  EXPECT_EQ(live_voice_note::live_transcript_path("/v/x/memo"), fs::path("/v/x/memo.live.txt"));
}

class LiveVoiceNoteTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    ASSERT_TRUE(config_service::write_config_file(test::transcribing_vault_config(root() / "vault")));
    // The config was written straight to its file, so a cached one from an earlier test would hide
    // it.
    config_service::invalidate_cache();
  }
  void TearDown() override {
    // Drops the config of this test's vault before the base class tears down its environment, so a
    // later test does not read it from the cache.
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  RegistrySlot registry;
  Recorded events;
};

TEST_F(LiveVoiceNoteTest, ANewNoteCarriesTheLiveTextAndAnExistingOneIsLeftAlone) {
  // The recorder's own name gives the capture time.
  auto recording = write_file("Recordings/20250314 101500-ABCD.m4a", "the recording's bytes");
  // The outer blanks are deliberate: the transcript file, the note body and the frontmatter must
  // each keep them.
  const std::string live = "  hello from the live watch ";
  auto note = live_voice_note::file_live_recording(recording.filename().string(), recording, live,
                                                   registry, events);
  ASSERT_TRUE(note) << note.error().display();
  const fs::path identity = root() / "vault/Registry" / *vault_paths::get_current_identity_folder();
  // The folder comes from the recorder's name: 20250314 gives 2025/03/14.
  EXPECT_EQ(note->parent_path(), identity / "voice/2025/03/14");
  EXPECT_TRUE(note->filename().string().starts_with("20250314 101500-")) << *note;
  EXPECT_EQ(test::read_file(live_voice_note::live_transcript_path(*note)), live);
  const std::string text = test::read_file(*note);
  EXPECT_TRUE(text.ends_with("---\n# Voice Memo\n\n## Transcription\n\n" + live)) << text;
  auto fm = frontmatter::parse_asset_frontmatter(text);
  ASSERT_TRUE(fm) << text;
  // The live text is already in the note, yet the status stays pending, so the note still counts
  // as waiting for transcription.
  EXPECT_EQ(fm->audio_status, AudioStatus::Pending);
  EXPECT_EQ(fm->voice_source, VoiceSource::AppleVoiceMemos);
  EXPECT_EQ(fm->source_file, "20250314 101500-ABCD.m4a");
  EXPECT_EQ(fm->transcription, live);
  EXPECT_EQ(fm->registry_source, "cloud");
  // The order is part of the check: registry first, then timeline.
  EXPECT_EQ(events.names, (std::vector<std::string>{"registry-updated", "timeline-updated"}));

  // Filed again: the note is kept, only the transcript file is replaced.
  auto again = live_voice_note::file_live_recording(recording.filename().string(), recording,
                                                    "newer text", registry, events);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *note);
  EXPECT_EQ(test::read_file(*note), text);
  EXPECT_EQ(test::read_file(live_voice_note::live_transcript_path(*note)), "newer text");
  // Still the two events of the first filing: replacing the transcript file alone announces
  // nothing.
  EXPECT_EQ(events.names.size(), 2u);
}

}  // namespace
}  // namespace qm
