// The transcription job as the GPU scheduler's loop runs it: the dispatch's
// refusals, its outcomes and events against the speech stand-in; the speech
// model fetched when missing (or the download's failure), and followed when
// the configuration changes it; the texts of job errors and their events.

#include "workers/transcription_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "../integrations/raw_http_server.hpp"
#include "registry/slot.hpp"
#include "support/free_port.hpp"
#include "support/event_recorder.hpp"
#include "transcription_fixture.hpp"
#include "utils/app_events.hpp"
#include "utils/frontmatter.hpp"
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
    return {.engine = std::make_shared<speech_engine::ConfiguredEngine>(settings()),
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
  // A failure is never announced as completed, nor at 100 %.
  const auto failure = emitter->events().back().second;
  EXPECT_EQ(failure["status"], "failed");
  EXPECT_EQ(failure["audio_status"], "failed");
  EXPECT_EQ(failure["detail"], "failed");
  EXPECT_FALSE(failure.contains("progress_percent")) << failure;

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

// The dispatch's events, and those of a speech model download, which go out
// through app_events.
class ModelFetchTest : public TranscriptionDispatchTest {
 protected:
  void SetUp() override {
    TranscriptionDispatchTest::SetUp();
    app_events::install_sender(sender_);
  }
  std::vector<nlohmann::json> download_events() {
    std::vector<nlohmann::json> out;
    while (auto got = receiver_.try_recv())
      if (got->value.event == "model-download-progress") out.push_back(got->value.payload);
    return out;
  }
  std::vector<std::string> details() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : emitter->named("asset-status-updated"))
      out.push_back(payload.value("detail", ""));
    return out;
  }
  std::filesystem::path hello_memo(const std::string& name) {
    auto hello = write_file("vault/audio/hello.wav", "RIFF");
    return memo(name, "source_file: " + hello.string() + "\nvoice_source: app_recorded\n");
  }
  ProgressSender sender_{4096};
  ProgressReceiver receiver_ = sender_.subscribe();
};

TEST_F(ModelFetchTest, TheConfiguredModelIsFetchedWhenMissingAndFollowedWhenChanged) {
  const auto context = this->context();
  EXPECT_EQ(dispatch(hello_memo("first"), context), JobOutcome::success());
  EXPECT_EQ(context.engine->current()->model, "test");
  EXPECT_TRUE(download_events().empty());

  // The configuration names another model, not on disk: the next job fetches
  // it from the configured server, with its progress, and loads it.
  const std::string body(3 * 1024 * 1024, 'm');
  test::RawHttpServer server(
      [&](const std::string&) { return test::simple_reply(200, "OK", body); });
  set_features(true, true, "other", server.url("/models"));
  const auto before = context.engine->current();
  EXPECT_EQ(dispatch(hello_memo("second"), context), JobOutcome::success());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /models/ggml-other.bin ")) << server.requests()[0];
  const auto now = context.engine->current();
  EXPECT_NE(now, before);
  EXPECT_EQ(now->model, "other");
  EXPECT_EQ(*now->model_path, model_file().parent_path() / "ggml-other.bin");
  EXPECT_EQ(std::filesystem::file_size(*now->model_path), body.size());
  auto sent = download_events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["status"], "complete");
  auto steps = details();
  auto fetching = std::find(steps.begin(), steps.end(), "downloading_model");
  ASSERT_NE(fetching, steps.end());
  EXPECT_EQ(steps.back(), "completed");
  EXPECT_EQ(std::count(fetching, steps.end(), "downloading_model"), 1);
}

TEST_F(ModelFetchTest, AModelThatCannotBeHadFailsTheWaitedForNoteAndLeavesTheOthersPending) {
  const auto context = this->context();
  // Nothing listens there: the connection is refused.
  const auto refused = fmt::format("http://127.0.0.1:{}/models", test::free_loopback_port());
  set_features(true, true, "missing", refused);
  auto status_of = [&](const fs::path& note) {
    auto fm = frontmatter::parse_asset_note(test::read_file(note));
    EXPECT_TRUE(fm);
    return fm ? *fm : AssetFrontmatter{};
  };

  // A note of the background scan is put back as it was.
  auto background = hello_memo("background");
  auto left = dispatch(background, context, transcription_job::FailedModelFetch::LeaveItPending);
  EXPECT_EQ(left.kind, Outcome::Skipped);
  EXPECT_NE(left.reason.find("Failed to download model missing: "), std::string::npos)
      << left.reason;
  EXPECT_EQ(status_of(background).audio_status, AudioStatus::Pending);
  EXPECT_FALSE(status_of(background).transcription_error);
  EXPECT_FALSE(status_of(background).lock);

  // A note a person waits for tries again and fails with the download's reason.
  auto waited = hello_memo("waited");
  auto failed = dispatch(waited, context, transcription_job::FailedModelFetch::FailTheItem);
  EXPECT_EQ(failed.kind, Outcome::Failed);
  EXPECT_NE(failed.reason.find("Failed to download model missing: "), std::string::npos)
      << failed.reason;
  const auto written = status_of(waited);
  EXPECT_EQ(written.audio_status, AudioStatus::Failed);
  EXPECT_TRUE(written.transcription_error &&
              written.transcription_error->starts_with("Failed to download model missing: "))
      << written.transcription_error.value_or("none");
  EXPECT_FALSE(written.lock);
  const auto last = emitter->events().back().second;
  EXPECT_EQ(last["detail"], "failed");
  EXPECT_FALSE(last.contains("progress_percent"));
  EXPECT_TRUE(download_events().empty());  // nothing came, nothing is announced as complete

  // While the last download failed lately, the background scan's notes do
  // not set off another one.
  const auto events_before = emitter->events().size();
  auto again = dispatch(background, context, transcription_job::FailedModelFetch::LeaveItPending);
  EXPECT_EQ(again.kind, Outcome::Skipped);
  EXPECT_TRUE(again.reason.starts_with(
      "whisper model not downloaded yet: Failed to download model missing: "))
      << again.reason;
  EXPECT_EQ(emitter->events().size(), events_before);
}

}  // namespace
}  // namespace qm::transcription_dispatch
