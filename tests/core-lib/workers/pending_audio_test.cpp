// The pending-audio scan: the candidate checks over notes on disk, the index
// path (rows checked against their notes) and the file-scan fallback.

#include <gtest/gtest.h>
#include <unistd.h>

#include "registry/slot.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/note_lock.hpp"
#include "utils/vault_paths.hpp"
#include "workers/pending_audio.hpp"
#include "workers/transcription_notes.hpp"

namespace qm::pending_audio {
namespace {
namespace fs = std::filesystem;

// The lock text is host, process id and the Unix second at which the lock was taken. The age is
// subtracted from the current time, so an age of 3601 reads as a lock taken 3,601 s ago. The line
// ends in a newline so that it can be appended to a note's YAML as it stands.
std::string lock_of(const std::string& host, std::uint32_t pid, std::int64_t age) {
  return "lock: " + host + ":" + std::to_string(pid) + ":" +
         std::to_string(std::time(nullptr) - age) + "\n";
}

// Each test starts with a saved config whose active identity is "me" and whose vault lies below
// the temporary root. The scan's folders come from that config, so notes must be written below
// registry() to be found.
class PendingAudioTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    AppConfig config;
    config.quillmere_path = (root() / "vault").string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    // A fatal failure in SetUp keeps the test body from running, so no verdict is judged without a
    // saved config.
    ASSERT_TRUE(config_service::save_config(config));
  }
  fs::path registry() const { return root() / "vault/Registry"; }
  // The closing fence follows `yaml` directly, so a non-empty `yaml` must end in a newline or the
  // fence would join its last key.
  fs::path note(const std::string& rel, const std::string& yaml) {
    return write_file(registry() / rel, "---\nstatus: pending\n" + yaml + "---\n");
  }
  std::string host = note_lock::host_name().value_or("h");
};

// The lock's host decides how it is judged. On this host the process counts: our own pid keeps a
// lock alive at 99,999 s, while pid 2147483 does not, even at age 0. On another host the age
// decides, with the limit at one hour.
TEST_F(PendingAudioTest, VoiceMemoVerdicts) {
  auto recording = write_file("rec.m4a", "x");
  struct Case {
    std::string yaml;
    Verdict verdict;
  } cases[] = {
      {"audio_status: pending\n", Verdict::Pending},
      {"audio_status: pending\n" + lock_of(host, ::getpid(), 99999), Verdict::Locked},
      {"audio_status: processing\n", Verdict::Pending},
      {"audio_status: processing\n" + lock_of(host, 2147483, 0), Verdict::Pending},
      // Held for an hour: 3,599 s rather than 3,600, which a second passing
      // between writing the case and reading it on a busy machine makes stale.
      {"audio_status: processing\n" + lock_of("elsewhere", 1, 3599), Verdict::NotPending},
      {"audio_status: processing\n" + lock_of("elsewhere", 1, 3601), Verdict::Pending},
      {"audio_status: done\n", Verdict::NotPending},
      {"audio_status: cancelled\n", Verdict::NotPending},
      {"", Verdict::NotPending},
      {"audio_status: pending\nsource_file: /nowhere.m4a\nvoice_source: app_recorded\n",
       Verdict::Inaccessible},
      {"audio_status: pending\nsource_file: /nowhere.m4a\n", Verdict::Pending},
      {"audio_status: pending\nsource_file: " + recording.string() +
           "\nvoice_source: cli_imported\n",
       Verdict::Pending},
  };
  // The counter gives each case a note of its own, so no case overwrites the one before.
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto n = note("me/voice/" + std::to_string(i++) + ".md", c.yaml);
    EXPECT_EQ(check_voice_memo_candidate(n).verdict, c.verdict);
  }
  // A file without front matter gives a plain NotPending rather than an error.
  EXPECT_EQ(check_voice_memo_candidate(write_file("bad.md", "no front matter")).verdict,
            Verdict::NotPending);
}

// The note's own captured_at wins, then a date read from the file name, and last the start of the
// Unix epoch.
TEST_F(PendingAudioTest, CapturedAtTextFromTheNoteOrItsName) {
  auto dated = note("me/voice/20240115 143022-ab.md", "audio_status: pending\n");
  EXPECT_EQ(check_voice_memo_candidate(dated).captured_at_text, "2024-01-15T14:30:22Z");
  auto short_name = note("me/voice/memo.md", "audio_status: pending\n");
  EXPECT_EQ(check_voice_memo_candidate(short_name).captured_at_text, "1970-01-01T00:00:00Z");
  auto with_time = note("me/voice/20240115 143022-cd.md",
                        "audio_status: pending\ncaptured_at: 2023-01-01T00:00:00Z\n");
  EXPECT_EQ(check_voice_memo_candidate(with_time).captured_at_text, "2023-01-01T00:00:00Z");
  // The name is cut by position and its characters are not checked for digits: 4, 2 and 2 for the
  // date, one separator skipped, then 2, 2 and 2 for the time. What follows, here "opq.md", is
  // dropped.
  EXPECT_EQ(transcription_notes::captured_at_from_file_name("abcdefgh_ijklmnopq.md"),
            "abcd-ef-ghTij:kl:mnZ");
  // In UTF-8 é takes two bytes, so the cut after the sixth byte would fall inside it. No text is
  // expected, rather than broken UTF-8.
  EXPECT_EQ(transcription_notes::captured_at_from_file_name("20240é15 143022.md"), std::nullopt);
}

TEST_F(PendingAudioTest, VideoVerdicts) {
  EXPECT_EQ(check_video_candidate(note("me/media/a.md", "audio_status: pending\n")).verdict,
            Verdict::Pending);
  // A live lock gives NotPending for a note in processing, but Locked for one that is still
  // pending, as the next check shows.
  EXPECT_EQ(check_video_candidate(
                note("me/media/b.md", "audio_status: processing\n" + lock_of(host, ::getpid(), 0)))
                .verdict,
            Verdict::NotPending);
  EXPECT_EQ(check_video_candidate(
                note("me/media/c.md", "audio_status: pending\n" + lock_of(host, ::getpid(), 0)))
                .verdict,
            Verdict::Locked);
  // Processing without a lock means that nobody holds the work, so the video is offered again.
  auto stuck = check_video_candidate(note("me/media/d.md", "audio_status: processing\n"));
  EXPECT_EQ(stuck.verdict, Verdict::Pending);
  EXPECT_TRUE(stuck.item.is_video);
}

TEST_F(PendingAudioTest, IndexPathChecksEveryRowAgainstItsNote) {
  auto index = registry::open(registry(), root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  // The identity's own folder, where its voice folders lie.
  const std::string me = vault_paths::get_current_identity_folder().value();
  // Drops the three characters "me/" and puts the identity's real folder in their place. The note
  // is indexed at once, so later changes on disk leave its row as it was.
  auto add = [&](const std::string& rel, const std::string& yaml) {
    auto n = note(me + "/" + rel.substr(3), "item_type: voice_memo\n" + yaml);
    EXPECT_TRUE(registry::upsert_item(*index, n));
    return n;
  };
  auto older =
      add("me/voice/2024/01/01/a.md", "audio_status: pending\ncaptured_at: 2024-01-01T00:00:00Z\n");
  auto newer =
      add("me/voice/2024/01/02/b.md", "audio_status: pending\ncaptured_at: 2024-01-02T00:00:00Z\n");
  // The oldest capture of all, yet expected first: being recorded by the app outranks the capture
  // time.
  auto app =
      add("me/voice/2023/01/01/c.md",
          "audio_status: pending\nvoice_source: app_recorded\ncaptured_at: 2023-01-01T00:00:00Z\n");
  auto gone = add("me/voice/2024/01/03/d.md", "audio_status: pending\n");
  auto done_on_disk = add("me/voice/2024/01/04/e.md", "audio_status: pending\n");
  // The row of d.md outlives its note, and e.md is rewritten as done while its row still says
  // pending. Both must be dropped by the look at the note itself.
  fs::remove(gone);
  write_file(done_on_disk, "---\nstatus: done\naudio_status: done\n---\n");

  RegistrySlot slot;
  slot.publish(*index);
  auto items = find_pending_audio(registry(), slot, Scope::All);
  std::vector<fs::path> paths;
  for (auto& i : items)
    paths.push_back(i.note_path);
  // Within the same rank the newer capture comes first, so 2024-01-02 stands before 2024-01-01.
  EXPECT_EQ(paths, (std::vector<fs::path>{app, newer, older}));
  EXPECT_TRUE(items[0].app_recorded);
  EXPECT_TRUE(items[1].captured_at.has_value());

  auto only_app = find_pending_audio(registry(), slot, Scope::AppRecordedOnly);
  ASSERT_EQ(only_app.size(), 1u);
  EXPECT_EQ(only_app[0].note_path, app);

  // Without an index the folders are walked; the ranks and capture times order them.
  RegistrySlot closed;
  auto scanned = find_pending_audio(registry(), closed, Scope::All);
  paths.clear();
  for (auto& i : scanned)
    paths.push_back(i.note_path);
  // The walk reaches the same list without rows: d.md is no longer on disk and e.md now reads as
  // done.
  EXPECT_EQ(paths, (std::vector<fs::path>{app, newer, older}));
  EXPECT_FALSE(scanned[0].captured_at.has_value());
}

}  // namespace
}  // namespace qm::pending_audio
