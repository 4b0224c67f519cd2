// The speech side of the GPU scheduler: the scanner's per-scan limit, its
// feature switches and priorities; the dispatch's refusals, its outcomes and
// events against the speech stand-in; the texts of job errors.

#include "daemon/whisper_jobs.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "../integrations/sidecar_fixture.hpp"
#include "support/event_recorder.hpp"
#include "utils/config_service.hpp"
#include "utils/note_lock.hpp"
#include "utils/vault_paths.hpp"

namespace qm::whisper_jobs {
namespace {
namespace fs = std::filesystem;
using gpu_scheduler::Priority;
using gpu_scheduler::WorkType;
using gpu_scheduler_loop::Outcome;
using speech_transcription::ErrorKind;

const char* const kScript = R"({"files": {
  "hello.wav": {"events": [
    {"type": "segment", "start": 0, "end": 1.5, "text": " Hello"},
    {"type": "result", "text": ""}]},
  "broken.wav": {"events": [{"type": "error", "message": "decoder exploded"}]}
}})";

// Gives each test a vault with one active identity, a scripted speech service and a daemon state
// whose events go into a recorder. Tests write pending notes with memo() and then either scan them
// into a queue or hand one straight to dispatch through request_for().
class WhisperJobsTest : public test::SidecarTest {
 protected:
  void SetUp() override {
    SidecarTest::SetUp();
    script(kScript);
    set_features(true, true);
    state = DaemonState::create();
    state->events = emitter;
  }
  // Writes the whole configuration, so a test can call it again midway to flip a switch or change
  // the model. The model name appears in requests with a prefix: "test" becomes "whisper-test" and
  // "small" becomes "whisper-small".
  void set_features(bool transcribe, bool capture_voice_memos, std::string model = "test") {
    configure([&](AppConfig& c) {
      c.quillmere_path = (root() / "vault").string();
      c.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
      c.active_identity_id = "me";
      c.whisper_model = model;
      AppFeatures f;
      f.transcribe_audio = transcribe;
      f.capture_voice_memos = capture_voice_memos;
      c.features = f;
    });
  }
  fs::path registry() const { return root() / "vault/Registry"; }
  /// The active identity's voice folder ("me/local/<host>").
  fs::path voice_dir() const {
    return registry() / *vault_paths::get_current_identity_folder() / "voice/2024/05/01";
  }
  // The text in `yaml` is placed directly before the closing front matter line, so it must be
  // empty or end with a newline. Without the newline the closing dashes would join the last value
  // and the front matter would stay open.
  fs::path memo(const std::string& name, const std::string& yaml = "") {
    return write_file(
        voice_dir() / (name + ".md"),
        "---\nstatus: pending\nvisual_status: not_applicable\naudio_status: pending\n" + yaml +
            "---\n# Voice Memo\n");
  }
  // Builds a request by hand, without a scan, so dispatch can be tested on notes that a scan might
  // not queue. The model name stays "whisper-test" even after the test has configured another
  // model.
  GpuWorkRequest request_for(const fs::path& note) {
    GpuWorkRequest r;
    r.asset_path = note;
    r.model_name = "whisper-test";
    r.enqueued_at = std::chrono::steady_clock::now();
    return r;
  }
  std::shared_ptr<test::EventRecorder> emitter = std::make_shared<test::EventRecorder>();
  std::shared_ptr<DaemonState> state;
};

TEST_F(WhisperJobsTest, AScanQueuesTenAndSkipsThoseStillWaiting) {
  // Twenty-five pending notes against a limit of ten give scans of 10, 10, 5 and 0. Notes already
  // waiting do not use up the limit, otherwise the second scan would stop at the same ten and
  // queue nothing.
  for (int i = 0; i < 25; ++i)
    memo(fmt::format("memo-{:02}", i));
  auto queue = gpu_scheduler::create();
  EXPECT_EQ(scan_once(*queue, *state->registry), 10u);
  EXPECT_EQ(scan_once(*queue, *state->registry), 10u);
  EXPECT_EQ(scan_once(*queue, *state->registry), 5u);
  EXPECT_EQ(scan_once(*queue, *state->registry), 0u);
  EXPECT_EQ(queue->queue_summary().whisper, 25u);

  // The model name follows the configuration of the scan.
  set_features(true, true, "small");
  // Only the new note takes the new model name; the 25 already queued keep the one they were
  // queued with, which makes 26 entries with "whisper-small" at the back.
  memo("later");
  EXPECT_EQ(scan_once(*queue, *state->registry), 1u);
  auto positions = queue->queue_positions(100);
  ASSERT_EQ(positions.size(), 26u);
  EXPECT_EQ(positions.front().model_name, "whisper-test");
  EXPECT_EQ(positions.front().priority, Priority::High);
  EXPECT_EQ(positions.back().model_name, "whisper-small");

  // Nothing is queued while transcription is switched off.
  set_features(false, true);
  memo("another");
  EXPECT_EQ(scan_once(*queue, *state->registry), 0u);
}

TEST_F(WhisperJobsTest, WithoutVoiceMemoCaptureOnlyAppRecordingsAreQueuedAtOnce) {
  auto recording = write_file("vault/Media/rec.m4a", "x");
  memo("imported");
  // Both notes are pending and differ in their source lines. With capture off, the app_recorded
  // one is still queued, and at Immediate priority where the plain memos of the scan test got
  // High.
  memo("recorded", "source_file: " + recording.string() + "\nvoice_source: app_recorded\n");
  set_features(true, false);
  auto queue = gpu_scheduler::create();
  EXPECT_EQ(scan_once(*queue, *state->registry), 1u);
  auto only = queue->next_request();
  ASSERT_TRUE(only);
  EXPECT_EQ(only->asset_path.filename(), "recorded.md");
  EXPECT_EQ(only->priority, Priority::Immediate);
}

TEST_F(WhisperJobsTest, JobErrorTextsAndTheirEvents) {
  struct Case {
    ErrorKind kind;
    std::string text, expected, status, audio_status, detail;
  } cases[] = {
      {ErrorKind::Aborted, "", "Aborted", "pending", "pending", "preempted"},
      {ErrorKind::Stalled, "no words", R"(Stalled("no words"))", "pending", "pending", "stalled"},
      {ErrorKind::NotApplicable, "no audio track", R"(NotApplicable("no audio track"))", "done",
       "not_applicable", "not_applicable"},
      {ErrorKind::StallTimeout, "", "StallTimeout", "failed", "failed", "failed"},
      {ErrorKind::Failed, "say \"hi\"", R"(Failed("say \"hi\""))", "failed", "failed", "failed"},
  };
  // The event is derived from the error text alone, so the text has to keep the kinds apart.
  // Stalled("no words") leaves the note pending, while StallTimeout, which begins with the same
  // letters, marks it failed. Kinds without a message are written bare, and quotes inside a
  // message are escaped.
  for (const auto& c : cases) {
    auto text = job_error_text({c.kind, std::nullopt, c.text});
    EXPECT_EQ(text, c.expected);
    auto event = failure_event("/v/Registry/me/voice/a.md", text);
    EXPECT_EQ(event["status"], c.status) << text;
    EXPECT_EQ(event["audio_status"], c.audio_status) << text;
    EXPECT_EQ(event["detail"], c.detail) << text;
    EXPECT_TRUE(event["visual_status"].is_null());
    EXPECT_EQ(event["item_type"], "voice_memo");
  }
  // The item type comes from the folder name in the path, compared with its case: "voice" gives
  // voice_memo, while "Voice" and "media" give video.
  EXPECT_EQ(failure_event("/v/Registry/me/Voice/a.md", "Failed")["item_type"], "video");
  EXPECT_EQ(failure_event("/v/Registry/me/media/a.md", "Failed")["item_type"], "video");
}

TEST_F(WhisperJobsTest, DispatchRefusalsLeaveTheNoteAndSendNothing) {
  DispatchContext context{service(), state};
  auto gone = dispatch(request_for(voice_dir() / "gone.md"), context);
  EXPECT_EQ(gone, JobOutcome::skipped("asset no longer on disk"));

  // The unclosed bracket makes the front matter invalid YAML. Only the prefix of the reason is
  // checked, since the rest is the parser's wording.
  auto broken = write_file(voice_dir() / "broken.md", "---\nstatus: [unclosed\n---\n");
  auto parsed = dispatch(request_for(broken), context);
  EXPECT_EQ(parsed.kind, Outcome::Failed);
  EXPECT_TRUE(parsed.reason.starts_with("parse: ")) << parsed.reason;

  // A model that is not installed leaves the note pending for a later scan.
  set_features(true, true, "not-installed");
  auto note = memo("waiting");
  const auto before = test::read_file(note);
  EXPECT_EQ(dispatch(request_for(note), context),
            JobOutcome::skipped("whisper model not downloaded yet"));
  EXPECT_EQ(test::read_file(note), before);
  // Covers the three refusals above together: neither the missing note, the unreadable one nor the
  // missing model may announce anything.
  EXPECT_TRUE(emitter->names().empty());
}

TEST_F(WhisperJobsTest, DispatchRunsTheJobAndReportsItsOutcome) {
  DispatchContext context{service(), state};
  auto hello = write_file("vault/audio/hello.wav", "RIFF");
  auto note = memo("hello", "source_file: " + hello.string() + "\nvoice_source: app_recorded\n");
  EXPECT_EQ(dispatch(request_for(note), context), JobOutcome::success());
  ASSERT_FALSE(emitter->events().empty());
  // Only the last event is checked, as the job may announce intermediate states before it.
  const auto last = emitter->events().back();
  EXPECT_EQ(last.first, "asset-status-updated");
  EXPECT_EQ(last.second["detail"], "completed");
  EXPECT_EQ(last.second["status"], "done");

  // A failure the job wrote into the note is the outcome's reason.
  auto broken = write_file("vault/audio/broken.wav", "RIFF");
  auto failing =
      memo("broken", "source_file: " + broken.string() + "\nvoice_source: app_recorded\n");
  auto outcome = dispatch(request_for(failing), context);
  EXPECT_EQ(outcome.kind, Outcome::Failed);
  // The reason has the same form as job_error_text gives, with the scripted message inside the
  // quotes.
  EXPECT_TRUE(outcome.reason.starts_with("Failed(\"")) << outcome.reason;
  EXPECT_NE(outcome.reason.find("decoder exploded"), std::string::npos) << outcome.reason;
  EXPECT_EQ(emitter->events().back().second["status"], "failed");

  // A second request for a note already transcribed (or failed) leaves it as
  // it is and announces nothing: a note queued twice is transcribed once.
  const auto events_before = emitter->events().size();
  for (const auto& twice : {note, failing}) {
    const auto text = test::read_file(twice);
    EXPECT_EQ(dispatch(request_for(twice), context),
              JobOutcome::skipped("asset no longer pending"));
    EXPECT_EQ(test::read_file(twice), text);
  }
  // A live lock of a run in progress holds the note.
  auto held =
      memo("held", "source_file: " + hello.string() +
                       "\nvoice_source: app_recorded\nlock: " + note_lock::new_lock_text() + "\n");
  EXPECT_EQ(dispatch(request_for(held), context),
            JobOutcome::skipped("asset locked by another transcription"));
  EXPECT_EQ(emitter->events().size(), events_before);
}

}  // namespace
}  // namespace qm::whisper_jobs
