// POST /transcriptions/open and GET /queue/positions over a real server
// with a real index.

#include <gtest/gtest.h>

#include "daemon/gpu_scheduler.hpp"
#include "indexed_server_fixture.hpp"
#include "services/agents/open_requests.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Drives both routes over HTTP with notes and media files put on disk first, then compares the
// JSON replies. The first test follows a path from the open route into the list of pending open
// requests and pins the refusal for each path that can't be opened. The second puts a scheduler
// into the state shared with the server and checks how its queue and the indexed pending notes are
// merged into one numbering.
class TranscriptionOpenTest : public test::IndexedServerTest {
 protected:
  nlohmann::json open(const std::string& path) {
    return call("POST", "/transcriptions/open", codec::write_json_value({{"path", path}}));
  }
  // Needs a current identity folder to exist, since the lookup's result is dereferenced directly.
  fs::path voice_dir() const {
    return vault() / "Registry" / *vault_paths::get_current_identity_folder() / "voice/2024/05/01";
  }
};

TEST_F(TranscriptionOpenTest, ATranscribedNoteIsQueuedForTheApplication) {
  auto memo = write_file(vault() / "Media/memo-1.wav", "RIFF");
  auto note = indexed_note(voice_dir() / "memo-1.md",
                           "status: done\naudio_status: done\nsource_file: " + memo.string() + "\n");
  // The note, the absolute media path and the path relative to the vault all have to lead to the
  // same note.
  for (const auto& path : {note.string(), memo.string(), std::string("Media/memo-1.wav")}) {
    auto opened = open(path);
    ASSERT_EQ(opened["ok"], true) << path << ": " << opened;
    EXPECT_EQ(opened["request"]["kind"], "transcription");
    EXPECT_EQ(opened["request"]["files"], nlohmann::json::array({note.string()}));
  }
  EXPECT_EQ(open_requests::pending_requests().back().files.front(), note.string());

  // Indexed, but without a source_file, so it doesn't count as a recording.
  auto bare = indexed_note(voice_dir() / "bare.md", "status: done\n");
  auto outside = write_file("elsewhere/talk.wav", "RIFF talk");
  auto unindexed = write_file(vault() / "Media/new.wav", "RIFF new");
  struct Case {
    std::string path, error;
  };
  // The whole reply is compared, so a refusal carries nothing but ok and error. The missing
  // relative path comes back joined to the vault.
  for (const auto& [path, error] : std::vector<Case>{
           {"  ", "no file named"},
           {"Media/none.wav", (vault() / "Media/none.wav").string() + " does not exist"},
           {bare.string(),
            bare.string() + " is not a recording in the library. Pass the recording you "
                            "transcribed (the audio or video file), or the library file "
                            "`list_recent_items` names; a transcript written with --output is a copy."},
           {outside.string(), outside.string() +
                                  " is not in the library. Transcribe it first (`transcribe`), "
                                  "then open it."},
           {unindexed.string(),
            unindexed.string() + " is in the library but not indexed yet; try again in a minute"},
       })
    EXPECT_EQ(open(path), nlohmann::json({{"ok", false}, {"error", error}})) << path;
}

TEST_F(TranscriptionOpenTest, QueuePositionsFollowTheSchedulerThenTheIndex) {
  // With nothing queued both keys are still there, as empty objects.
  EXPECT_EQ(call("GET", "/queue/positions"),
            nlohmann::json({{"audio", nlohmann::json::object()}, {"visual", nlohmann::json::object()}}));
  // Captured an hour before queued.md, yet it ends up behind it because only the index knows about
  // it.
  auto pending = indexed_note(voice_dir() / "waiting.md",
                              "status: pending\naudio_status: pending\n"
                              "captured_at: 2024-05-01T10:00:00+00:00\n");
  auto queued = indexed_note(voice_dir() / "queued.md",
                             "status: pending\naudio_status: pending\n"
                             "captured_at: 2024-05-01T11:00:00+00:00\n");
  auto scheduler = gpu_scheduler::create();
  state_->gpu_scheduler.set(scheduler);
  using gpu_scheduler::Priority;
  using gpu_scheduler::WorkType;
  // Expected audio order: urgent.md is 1 although enqueued second, queued.md is 2 and is not
  // counted again for its pending index row, and waiting.md follows at 3.
  scheduler->enqueue_request(std::nullopt, "whisper-test", queued, WorkType::Whisper, Priority::Normal);
  scheduler->enqueue_immediate(std::nullopt, "whisper-test", "/v/urgent.md", WorkType::Whisper);
  scheduler->enqueue_request(std::nullopt, "vlm", "/v/photo.md", WorkType::Vlm, Priority::Normal);
  // Triage work must show up in neither map.
  scheduler->enqueue_request(std::nullopt, "triage", "/v/t.md", WorkType::Triage, Priority::Normal);

  auto both = call("GET", "/queue/positions");
  EXPECT_EQ(both["audio"], nlohmann::json({{"/v/urgent.md", 1},
                                           {queued.string(), 2},
                                           {pending.string(), 3}}))
      << both;
  EXPECT_EQ(both["visual"], nlohmann::json({{"/v/photo.md", 1}}));
  EXPECT_EQ(call("GET", "/queue/positions?only=audio")["visual"], nlohmann::json::object());
  // The filter is case-sensitive: "Audio" doesn't match, so the visual entry is still returned.
  EXPECT_EQ(call("GET", "/queue/positions?only=Audio")["visual"].size(), 1u);
}

}  // namespace
}  // namespace qm
