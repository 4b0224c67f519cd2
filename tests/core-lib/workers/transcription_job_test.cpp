// One pending item through the transcription job, against the speech sidecar
// stand-in in scripted mode: the note locked, transcribed, written and
// announced in order; failures, stalls, a retry that brings a failed memo
// back, a note aborted while it was transcribed, and a video through ffmpeg.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../integrations/speech_sidecar_fixture.hpp"
#include "codec/codec.hpp"
#include "services/media/retry.hpp"
#include "services/media/transcription_workflow.hpp"
#include "support/event_recorder.hpp"
#include "utils/app_events.hpp"
#include "utils/frontmatter.hpp"
#include "utils/process.hpp"
#include "workers/transcription_job.hpp"

namespace qm::transcription_job {
namespace {
namespace fs = std::filesystem;

/// The "detail" of each event ("" where it has none).
std::vector<std::string> details(const test::EventRecorder& events) {
  // A missing key becomes null through the default, so a missing and a null "detail" both end up
  // as "". The result keeps one entry per event, in the order they were recorded.
  std::vector<std::string> out;
  for (const auto& [name, payload] : events.events())
    out.push_back(payload.value("detail", nlohmann::json()).is_string()
                      ? payload["detail"].get<std::string>()
                      : "");
  return out;
}

// Replies are chosen by the audio file's name, so a test picks its scenario through the name it
// gives memo(). The "result" text is empty on purpose of the success case: the expected words must
// then come from the segments. The entry for abort.wav pauses for 1500 ms after its first segment,
// which leaves time to change the note during the run.
const char* const kScript = R"({"files": {
  "hello.wav": {"events": [
    {"type": "progress", "progress": 50},
    {"type": "segment", "start": 0, "end": 1.5, "text": " Hello"},
    {"type": "segment", "start": 1.5, "end": 3, "text": " world"},
    {"type": "result", "text": ""}]},
  "broken.wav": {"events": [{"type": "error", "message": "decoder exploded"}]},
  "abort.wav": {"events": [{"type": "segment", "start": 0, "end": 1, "text": " partial"}], "stall_after": 1, "stall_ms": 1500}
}})";

// Runs process_item directly, without the dispatch. The context holds plain pointers to the engine
// and the recorder, so both are members declared before it and outlive it.
class TranscriptionJobTest : public test::SpeechSidecarTest {
 protected:
  void SetUp() override {
    SpeechSidecarTest::SetUp();
    script(kScript);
    configure([&](AppConfig& c) { c.quillmere_path = vault().string(); });
    engine_ = engine();
    context_.registry_dir = vault() / "Registry";
    context_.engine = engine_.get();
    context_.events = &events_;
    context_.language = "auto";
  }
  fs::path vault() const { return root() / "vault"; }
  // The note has the same path whatever the audio is called, so a test uses one memo at a time.
  // `extra` lands just before the closing delimiter and must end with a newline when it is not
  // empty.
  fs::path memo(const std::string& audio_name, const std::string& extra = "") {
    auto audio = write_file(vault() / "audio" / audio_name, "RIFF");
    return write_file(vault() / "Registry/me/voice/2024/05/01/memo.md",
                      "---\nstatus: pending\nvisual_status: not_applicable\naudio_status: pending\n"
                      "source_file: " +
                          audio.string() + "\nvoice_source: app_recorded\n" + extra +
                          "---\n# Voice Memo\n\n## Transcription\n\n_Pending transcription..._\n");
  }
  // Dereferences the parse result unchecked, so the note must have readable front matter.
  AssetFrontmatter front(const fs::path& note) {
    return *frontmatter::parse_asset_frontmatter(test::read_file(note));
  }
  std::shared_ptr<speech_engine::Engine> engine_;
  test::EventRecorder events_;
  JobContext context_;
};

TEST_F(TranscriptionJobTest, AVoiceMemoIsLockedTranscribedWrittenAndAnnouncedInOrder) {
  auto note = memo("hello.wav");
  std::vector<std::tuple<fs::path, fs::path, std::optional<std::string>>> answered;
  context_.answer_question = [&](const fs::path& registry, const fs::path& n,
                                 const std::optional<std::string>& words) {
    answered.emplace_back(registry, n, words);
  };
  // The flag beside the path tells a video from a voice memo: false here, true in the video tests
  // below.
  auto update = process_item({note, false}, context_);
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_EQ(update->status, "done");
  EXPECT_EQ(update->audio_status, "done");
  EXPECT_EQ(update->detail, "completed");
  // The two segments are joined as they came, " Hello" + " world", so the leading space stays.
  EXPECT_EQ(update->partial_text, " Hello world");
  // The whole list is compared, so a missing, extra or reordered step fails. "completed" is not
  // among these events: it comes back in the returned update, for the caller to announce.
  EXPECT_EQ(details(events_), (std::vector<std::string>{"picked_up", "loading_model",
                                                        "converting_audio", "transcription_started",
                                                        "segment_0", "segment_1", "segment_2"}));
  auto fm = front(note);
  EXPECT_EQ(fm.status, AssetStatus::Done);
  EXPECT_EQ(fm.audio_status, AudioStatus::Done);
  EXPECT_FALSE(fm.lock);
  // The finished words belong in the body, under the heading, where they replace the placeholder.
  // The front matter field is empty again after the run.
  EXPECT_FALSE(fm.transcription);
  EXPECT_TRUE(fm.source_file_xxhash);
  EXPECT_TRUE(fm.transcribed_at);
  EXPECT_TRUE(fm.transcription_elapsed_secs);
  EXPECT_TRUE(
      test::read_file(note).ends_with("---\n# Voice Memo\n\n## Transcription\n\n Hello world"));
  // A question card waiting for the recording is answered with its words.
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0],
            std::tuple(vault() / "Registry", note, std::optional<std::string>(" Hello world")));

  // Already on disk: nothing is taken or written again.
  events_.clear();
  // The note is now done, so the second call succeeds with a detail of its own and sends no event.
  auto again = process_item({note, false}, context_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->detail, "already_on_disk");
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(TranscriptionJobTest, AFailureIsWrittenWithItsTextAndRetryBringsItBack) {
  auto note = memo("broken.wav");
  context_.answer_question = [](auto&&...) {
    ADD_FAILURE() << "a failed recording answers no card";
  };
  // A decoder error still returns an update, not an error: the failure is final and already
  // written into the note. Aborted and stalled runs, further down, return an error instead.
  auto update = process_item({note, false}, context_);
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_EQ(update->status, "failed");
  EXPECT_EQ(update->audio_status, "failed");
  // Never announced as completed, nor at 100 %.
  EXPECT_EQ(update->detail, "failed");
  EXPECT_FALSE(update->progress_percent);
  auto fm = front(note);
  EXPECT_EQ(fm.audio_status, AudioStatus::Failed);
  ASSERT_TRUE(fm.transcription_error);
  EXPECT_NE(fm.transcription_error->find("decoder exploded"), std::string::npos);

  // Two separate checks follow: that the call worked, and that the flag it returns is true.
  auto reset = retry::retry_asset(note, nullptr);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(*reset);
  fm = front(note);
  EXPECT_EQ(fm.audio_status, AudioStatus::Pending);
  EXPECT_FALSE(fm.transcription_error);
}

TEST_F(TranscriptionJobTest, ANoteAbortedDuringTheRunKeepsThePersonsState) {
  auto note = memo("abort.wav");
  // Waits until partial text shows up in the note, which proves the run is under way, and then
  // cancels. The wait is bounded at 200 polls of 20 ms, about 4 s, so a run that writes no partial
  // text cannot hang the test.
  std::thread person([&] {
    for (int i = 0; i < 200 && !front(note).transcription; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(transcription_workflow::abort_transcription(note, nullptr));
  });
  auto update = process_item({note, false}, context_);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // joinable thread terminates the program.
  person.join();
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().kind, ErrorKind::Aborted);
  auto fm = front(note);
  // The cancelled state must survive the end of the run, which may not put its own status or text
  // over it.
  EXPECT_EQ(fm.audio_status, AudioStatus::Cancelled);
  EXPECT_EQ(fm.transcription_error, "Cancelled by user");
}

TEST_F(TranscriptionJobTest, ARecordingOutsideTheVaultIsNeverHandedOn) {
  // The name hello.wav has a successful script, so the failure below can only come from the
  // location check. The folder is a sibling of the vault, not inside it.
  auto outside = write_file("elsewhere/hello.wav", "RIFF");
  auto note =
      write_file(vault() / "Registry/me/voice/x.md",
                 "---\nstatus: pending\naudio_status: pending\nsource_file: " + outside.string() +
                     "\nvoice_source: app_recorded\n---\n");
  auto update = process_item({note, false}, context_);
  ASSERT_TRUE(update);
  EXPECT_EQ(front(note).audio_status, AudioStatus::Failed);
  EXPECT_EQ(front(note).transcription_error,
            "\"" + outside.string() + "\" lies outside the vault and media folders");
}

TEST_F(TranscriptionJobTest, AVideoGoesThroughFfmpegExtraction) {
  auto video = vault() / "media/clip.mp4";
  fs::create_directories(video.parent_path());
  // Makes a one-second clip with a 440 Hz tone and a black 32x32 picture. ffmpeg has to be
  // installed, or the test stops at the next line.
  auto made = process::run(
      "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi",
                 "-i", "color=c=black:s=32x32:d=1", "-shortest", video.string()});
  ASSERT_TRUE(made && made->status.code == 0);
  auto note = write_file(vault() / "Registry/me/media/2024/05/01/clip.md",
                         "---\nstatus: processing\nvisual_status: done\naudio_status: pending\n"
                         "source_file: " +
                             video.string() + "\n---\n");
  auto update = process_item({note, true}, context_);
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_EQ(update->item_type, "video");
  EXPECT_NE(update->audio_status, "failed");
  EXPECT_NE(test::read_file(note).find("# Audio/Video Transcription\n\n## Audio Transcription\n\n"),
            std::string::npos);
}

// ffmpeg blocks on a named pipe that nobody writes to until its limit stops
// it: the video goes back to the queue a few times, then fails for good with
// the reason in its note, so the scans stop picking it up.
TEST_F(TranscriptionJobTest, AVideoWhoseSoundTrackNeverComesFailsAfterItsTries) {
  auto pipe = vault() / "media/stuck.mp4";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto note = write_file(vault() / "Registry/me/media/2024/05/01/stuck.md",
                         "---\nstatus: processing\nvisual_status: done\naudio_status: pending\n"
                         "source_file: " +
                             pipe.string() + "\n---\n");
  // Shortens the limit so that a blocked extraction costs about one second per try.
  context_.sound_track_limit = std::chrono::seconds(1);
  // Covers the tries before the final one. With the limit of 3 named in the message below, that is
  // tries 1 and 2, which leave the audio pending for another run.
  for (int tries = 1; tries < kSoundTrackTries; ++tries) {
    SCOPED_TRACE(tries);
    auto update = process_item({note, true}, context_);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().kind, ErrorKind::Stalled);
    EXPECT_EQ(front(note).audio_status, AudioStatus::Pending);
  }
  // The final try returns an update instead of Stalled, since the failure is now settled. The lock
  // must be gone too.
  auto last = process_item({note, true}, context_);
  ASSERT_TRUE(last) << last.error().text;
  EXPECT_EQ(last->audio_status, "failed");
  auto fm = front(note);
  EXPECT_EQ(fm.audio_status, AudioStatus::Failed);
  EXPECT_FALSE(fm.lock);
  EXPECT_EQ(fm.transcription_error,
            "ffmpeg video-audio extraction exceeded 1s for " + pipe.string() +
                " on 3 tries in a row; not tried again until retried");
}

TEST(AssetStatusUpdatePayload, NullsAndLeftOutKeys) {
  AssetStatusUpdate u{"/n.md",      "processing", "processing", std::nullopt, "voice_memo",
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Absent optionals are treated in two ways: "visual_status" and "detail" stay as null, while the
  // partial text and the progress are left out entirely. Keys come out in alphabetical order, as
  // nlohmann::json sorts them by default.
  EXPECT_EQ(
      codec::write_json_value(asset_status_update_payload(u)),
      R"({"audio_status":"processing","detail":null,"file_path":"/n.md","item_type":"voice_memo","status":"processing","visual_status":null})");
  // An empty string is a value, unlike an unset optional, so the key must now appear.
  u.partial_text = "";
  u.progress_percent = 50;
  EXPECT_EQ(asset_status_update_payload(u)["partial_text"], "");
  EXPECT_EQ(asset_status_update_payload(u)["progress_percent"], 50.0);
}

}  // namespace
}  // namespace qm::transcription_job
