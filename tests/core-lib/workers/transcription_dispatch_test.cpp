// The transcription job as the GPU scheduler's loop runs it: the dispatch's
// refusals, its outcomes and events against the speech stand-in; the texts of
// job errors and their events.

#include "workers/transcription_dispatch.hpp"

#include <gtest/gtest.h>

#include "registry/slot.hpp"
#include "support/event_recorder.hpp"
#include "transcription_fixture.hpp"
#include "utils/app_events.hpp"
#include "utils/note_lock.hpp"

namespace qm::transcription_dispatch {
namespace {
namespace fs = std::filesystem;
using gpu_job::JobOutcome;
using gpu_job::Outcome;
using speech_engine_transcribe::ErrorKind;

const char* const kScript = R"({"files": {
  "hello.wav": {"events": [
    {"type": "segment", "start": 0, "end": 1.5, "text": " Hello"},
    {"type": "result", "text": ""}]},
  "broken.wav": {"events": [{"type": "error", "message": "decoder exploded"}]}
}})";

class TranscriptionDispatchTest : public test::PendingMemoTest {
 protected:
  void SetUp() override {
    PendingMemoTest::SetUp();
    script(kScript);
  }
  DispatchContext context() {
    return {.engine = engine(),
            .registry = registry_slot,
            .events = emitter,
            .http_port = {},
            .answer_question = {}};
  }
  std::shared_ptr<test::EventRecorder> emitter = std::make_shared<test::EventRecorder>();
  std::shared_ptr<RegistrySlot> registry_slot = std::make_shared<RegistrySlot>();
};

TEST_F(TranscriptionDispatchTest, JobErrorTextsAndTheirEvents) {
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
  EXPECT_EQ(failure_event("/v/Registry/me/Voice/a.md", "Failed")["item_type"], "video");
  EXPECT_EQ(failure_event("/v/Registry/me/media/a.md", "Failed")["item_type"], "video");
}

TEST_F(TranscriptionDispatchTest, DispatchRefusalsLeaveTheNoteAndSendNothing) {
  const auto context = this->context();
  auto gone = dispatch(voice_dir() / "gone.md", context);
  EXPECT_EQ(gone, JobOutcome::skipped("asset no longer on disk"));

  auto broken = write_file(voice_dir() / "broken.md", "---\nstatus: [unclosed\n---\n");
  auto parsed = dispatch(broken, context);
  EXPECT_EQ(parsed.kind, Outcome::Failed);
  EXPECT_TRUE(parsed.reason.starts_with("parse: ")) << parsed.reason;

  // A model that is not installed leaves the note pending for a later scan.
  set_features(true, true, "not-installed");
  auto note = memo("waiting");
  const auto before = test::read_file(note);
  EXPECT_EQ(dispatch(note, context), JobOutcome::skipped("whisper model not downloaded yet"));
  EXPECT_EQ(test::read_file(note), before);
  EXPECT_TRUE(emitter->names().empty());
}

TEST_F(TranscriptionDispatchTest, DispatchRunsTheJobAndReportsItsOutcome) {
  const auto context = this->context();
  auto hello = write_file("vault/audio/hello.wav", "RIFF");
  auto note = memo("hello", "source_file: " + hello.string() + "\nvoice_source: app_recorded\n");
  EXPECT_EQ(dispatch(note, context), JobOutcome::success());
  ASSERT_FALSE(emitter->events().empty());
  const auto last = emitter->events().back();
  EXPECT_EQ(last.first, "asset-status-updated");
  EXPECT_EQ(last.second["detail"], "completed");
  EXPECT_EQ(last.second["status"], "done");

  // A failure the job wrote into the note is the outcome's reason.
  auto broken = write_file("vault/audio/broken.wav", "RIFF");
  auto failing =
      memo("broken", "source_file: " + broken.string() + "\nvoice_source: app_recorded\n");
  auto outcome = dispatch(failing, context);
  EXPECT_EQ(outcome.kind, Outcome::Failed);
  EXPECT_TRUE(outcome.reason.starts_with("Failed(\"")) << outcome.reason;
  EXPECT_NE(outcome.reason.find("decoder exploded"), std::string::npos) << outcome.reason;
  EXPECT_EQ(emitter->events().back().second["status"], "failed");

  // A second request for a note already transcribed (or failed) leaves it as
  // it is and announces nothing: a note queued twice is transcribed once.
  const auto events_before = emitter->events().size();
  for (const auto& twice : {note, failing}) {
    const auto text = test::read_file(twice);
    EXPECT_EQ(dispatch(twice, context), JobOutcome::skipped("asset no longer pending"));
    EXPECT_EQ(test::read_file(twice), text);
  }
  // A live lock of a run in progress holds the note.
  auto held =
      memo("held", "source_file: " + hello.string() +
                       "\nvoice_source: app_recorded\nlock: " + note_lock::new_lock_text() + "\n");
  EXPECT_EQ(dispatch(held, context), JobOutcome::skipped("asset locked by another transcription"));
  EXPECT_EQ(emitter->events().size(), events_before);
}

}  // namespace
}  // namespace qm::transcription_dispatch
