// Transcriptions through the engine against the sidecar stand-in: scripted
// event streams for each outcome, and one clip spoken by espeak-ng and
// recognised for real.

#include "integrations/speech_engine_transcribe.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "speech_sidecar_fixture.hpp"
#include "support/log_capture.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using speech_engine_transcribe::ErrorKind;
using speech_engine_transcribe::TranscribeOptions;

// Each segment's text brings its own leading space, so the texts can be joined without a
// separator. Progress is given in percent.
constexpr std::string_view kSegments = R"([
  {"type": "progress", "progress": 10},
  {"type": "segment", "start": 0, "end": 1.5, "text": " Hello"},
  {"type": "segment", "start": 1.5, "end": 3.25, "text": " world", "speaker": 1},
  {"type": "progress", "progress": 100},
  {"type": "result", "text": "ignored when segments came"}])";

// The keys are the names of audio files, so a test picks its stream by the file it transcribes.
// The bare word SEGMENTS is not valid JSON until SetUp has replaced it.
const char* const kScript = R"({"files": {
  "two-segments.wav": {"events": SEGMENTS},
  "only-progress.wav": {"events": [{"type": "progress", "progress": 50}]},
  "result-only.wav": {"events": [{"type": "result", "text": "whole text"}]},
  "empty-result.wav": {"events": [{"type": "result", "text": ""}]},
  "error-event.wav": {"events": [{"type": "progress", "progress": 5}, {"type": "error", "message": "out of memory"}]},
  "odd-lines.wav": {"raw_lines": ["{\"type\":\"progress\",\"progress\":12.5}", "{\"type\":\"other\"}", "", "   ",
                                  "{\"type\":\"segment\",\"start\":0,\"end\":1,\"text\":\" ok\"}\r"]},
  "stall.wav": {"events": [{"type": "segment", "start": 0, "end": 2, "text": " a"}], "stall_after": 1, "stall_ms": 3000},
  "cut-twice.wav": {"events": SEGMENTS, "close_after": 0, "close_times": 2},
  "cut-thrice.wav": {"events": SEGMENTS, "close_after": 0, "close_times": 3},
  "cut-after-segment.wav": {"events": SEGMENTS, "close_after": 2},
  "refused.wav": {"status": 400, "body": "{\"error\":{\"code\":\"invalid_audio\",\"message\":\"no audio stream\"}}"},
  "refused-old.wav": {"status": 400, "body": "{\"error\":{\"code\":\"invalid_audio\",\"message\":\"no audio stream\"}}"},
  "server-error.wav": {"status": 500, "body": "decoder crashed"}
}})";

// Every test here starts with the whole script loaded and an engine whose stall limit is short.
// The sidecar itself is started by the first transcription that needs it.
class TranscriptionTest : public test::SpeechSidecarTest {
 protected:
  void SetUp() override {
    SpeechSidecarTest::SetUp();
    std::string text = kScript;
    // Replaces the 8 letters of SEGMENTS until none are left. The loop ends because the inserted
    // text holds that word only in small letters.
    for (std::size_t at; (at = text.find("SEGMENTS")) != std::string::npos;)
      text.replace(at, 8, kSegments);
    script(text);
    auto s = settings();
    // Shorter than the 3000 ms silence scripted for stall.wav, so that stream runs into the limit,
    // and long enough for the streams that keep sending.
    s.stall_timeout = 700ms;
    engine_ = speech_engine::create_engine("test", model_file(), s);
  }

  std::expected<speech_engine_transcribe::Transcript, speech_engine_transcribe::TranscriptionError>
  run(const std::string& name, TranscribeOptions options = {}) {
    return speech_engine_transcribe::transcribe_file(*engine_, audio(name), options);
  }

  std::shared_ptr<speech_engine::Engine> engine_;
};

TEST_F(TranscriptionTest, SegmentsAreJoinedAsReceivedAndReportedAsTheyCome) {
  std::vector<speech_engine_transcribe::TranscriptionUpdate> updates;
  std::optional<speech_engine_transcribe::CompletionRecord> record;
  TranscribeOptions options;
  options.language = "";
  // The callbacks store into locals of this test, which have to outlive the run below.
  options.on_update = [&](const auto& u) { updates.push_back(u); };
  options.record_completion = [&](const auto& r) { record = r; };
  auto transcript = run("two-segments.wav", options);
  ASSERT_TRUE(transcript) << speech_engine_transcribe::describe_outcome(transcript.error());
  // The first segment's leading space stays, so the text is not trimmed. The result event's own
  // text is ignored, because segments came.
  EXPECT_EQ(transcript->text, " Hello world");
  // The length is the end of the last segment, not a value measured from the file.
  EXPECT_EQ(transcript->duration_secs, 3.25);

  // Five events give four updates: the closing result event is not reported as one.
  ASSERT_EQ(updates.size(), 4u);
  // Before the first segment there is no transcribed time, which is not the same as zero seconds.
  EXPECT_EQ(updates[0].transcribed_secs, std::nullopt);
  // The sidecar's 10 percent becomes the fraction 0.1.
  EXPECT_FLOAT_EQ(updates[0].progress, 0.1f);
  EXPECT_EQ(updates[1].segment_text, " Hello");
  EXPECT_EQ(updates[1].segment_count, 1u);
  EXPECT_EQ(updates[2].partial_text, " Hello world");
  EXPECT_EQ(updates[2].transcribed_secs, 3.25);
  // An update for a segment carries progress 0, and one for progress carries an empty segment
  // text. A reader has to tell the two apart before it shows either value.
  EXPECT_EQ(updates[2].progress, 0.0f);
  EXPECT_FLOAT_EQ(updates[3].progress, 1.0f);
  EXPECT_EQ(updates[3].segment_text, "");

  ASSERT_TRUE(record);
  EXPECT_EQ(record->language, "auto");  // an empty language lets the sidecar detect it
  EXPECT_EQ(record->segment_count, 2u);
  // The 12 bytes are those of " Hello world", with the leading space counted.
  EXPECT_EQ(record->text_bytes, 12u);
  EXPECT_EQ(record->beam_size, 5u);
  EXPECT_EQ(record->backend, speech_engine_transcribe::SpeechBackend::Vulkan);
}

TEST_F(TranscriptionTest, EachStreamEndsInItsOutcome) {
  // A case with a text must succeed, and its kind and description are then not looked at.
  // Otherwise the description only has to match the start of the message.
  struct Case {
    std::string file;
    std::optional<std::string> text;  // success
    ErrorKind kind = ErrorKind::Failed;
    std::string described;  // the failure's text, or its start
    std::optional<double> transcribed_secs = std::nullopt;
  };
  // A result event counts even when its text is empty, while a stream with progress alone fails.
  // In odd-lines.wav the unknown type and the blank lines are skipped and the carriage return is
  // dropped. The sidecar closes cut-twice.wav two times and the third attempt succeeds; a third
  // close uses up the attempts. The stalled stream still reports 2.0 seconds, the end of the one
  // segment it got.
  const std::vector<Case> cases = {
      {"only-progress.wav", std::nullopt, ErrorKind::Failed, "No segments found in transcription"},
      {"result-only.wav", "whole text", ErrorKind::Failed, ""},
      {"empty-result.wav", "", ErrorKind::Failed, ""},
      {"error-event.wav", std::nullopt, ErrorKind::Failed, "Vocari error: out of memory"},
      {"odd-lines.wav", " ok", ErrorKind::Failed, ""},
      {"stall.wav", std::nullopt, ErrorKind::StallTimeout,
       "Transcription stalled \u2014 no progress from vocari for 10 minutes", 2.0},
      {"cut-twice.wav", " Hello world", ErrorKind::Failed, ""},
      {"cut-thrice.wav", std::nullopt, ErrorKind::Failed,
       "Vocari stream error: Error reading vocari stream chunk: connection closed before the body ended"},
      {"cut-after-segment.wav", std::nullopt, ErrorKind::Failed, "Vocari stream error: "},
      {"server-error.wav", std::nullopt, ErrorKind::Failed,
       "Vocari transcribe failed: decoder crashed"},
  };
  // All cases share one engine, so each also shows that the failure before it did no lasting harm.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new capture for each case keeps the retry lines of one stream out of the checks on
    // another.
    test::LogCapture log("speech_engine_transcribe");
    auto result = run(c.file);
    if (c.text) {
      ASSERT_TRUE(result) << speech_engine_transcribe::describe_outcome(result.error());
      EXPECT_EQ(result->text, *c.text);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_TRUE(speech_engine_transcribe::describe_outcome(result.error()).starts_with(c.described))
        << speech_engine_transcribe::describe_outcome(result.error());
    EXPECT_EQ(result.error().transcribed_secs, c.transcribed_secs);
    // Sending the request again after a segment was reported would report that segment twice, so a
    // cut at this point fails at once.
    if (c.file == "cut-after-segment.wav") {
      EXPECT_FALSE(test::any_line_contains(log.lines(), "(retrying)"))
          << "no re-send after a segment";
    }
    // The third attempt is the last, so it must not be announced as one that will be tried again.
    if (c.file == "cut-thrice.wav") {
      EXPECT_TRUE(
          test::any_line_contains(log.lines(), "Vocari stream error on attempt 2 (retrying)"));
      EXPECT_FALSE(test::any_line_contains(log.lines(), "attempt 3 (retrying)"));
    }
  }
  EXPECT_TRUE(speech_engine::sidecar_alive(*engine_))
      << "a failed stream leaves the sidecar running";
}

TEST_F(TranscriptionTest, RefusedAudioIsStalledWhileRecentAndNotApplicableWhenOld) {
  // This test's files lie outside the temporary folder, where they would count as finished.
  fs::create_directories(root() / "tmp");
  test::ScopedEnv tmpdir("TMPDIR", (root() / "tmp").string());
  // The file was made just now and may still be growing, so refused audio counts as a stall that a
  // later try may cure.
  auto recent = run("refused.wav");
  ASSERT_FALSE(recent);
  EXPECT_EQ(recent.error().kind, ErrorKind::Stalled);
  EXPECT_TRUE(
      speech_engine_transcribe::describe_outcome(recent.error())
          .starts_with("Stalled: the audio file cannot be read yet: Vocari transcribe failed: "));
  EXPECT_FALSE(speech_engine::sidecar_alive(*engine_)) << "a stalled request drops the sidecar";

  auto old_file = audio("refused-old.wav");
  // Two hours without a change mean that nobody is writing the file any more, so the same refusal
  // becomes final.
  fs::last_write_time(old_file, fs::file_time_type::clock::now() - 2h);
  // Called without run(), so that the path whose time was just set back is used as it is.
  auto old = speech_engine_transcribe::transcribe_file(*engine_, old_file, {});
  ASSERT_FALSE(old);
  EXPECT_EQ(
      speech_engine_transcribe::describe_outcome(old.error()),
      "Not applicable: the audio file is empty or unfinished, so there is nothing to transcribe");
}

TEST_F(TranscriptionTest, AnAbortSetBeforeTheStreamEndsTheCallAtOnce) {
  TranscribeOptions options;
  // The flag is shared and atomic, so a caller can raise it from another thread while a
  // transcription runs. Here it is up from the start.
  options.abort = std::make_shared<std::atomic<bool>>(true);
  int updates = 0;
  options.on_update = [&](const auto&) { ++updates; };
  auto result = run("two-segments.wav", options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(speech_engine_transcribe::describe_outcome(result.error()), "Transcription aborted");
  // The file's stream has events to report, so no updates means that the call ended before it read
  // them.
  EXPECT_EQ(updates, 0);
}

// These rules work on error texts and paths alone, so the test needs neither the fixture nor a
// sidecar.
TEST(TranscriptionRules, RequestFailuresAndStreamErrorsAreClassified) {
  // A path in the temporary folder counts as finished whatever its age, which is why invalid_audio
  // gives NotApplicable below and not Stalled. The file does not have to exist.
  const fs::path temp_file = fs::temp_directory_path() / "qm-never-created.wav";
  struct Case {
    std::string text;
    ErrorKind kind;
    std::string described;
  };
  for (
      const auto& c : std::vector<Case>{
          {"Failed to send transcribe request to vocari: Connection refused", ErrorKind::Stalled,
           "Stalled: the vedavareviz engine did not answer: Failed to send transcribe request to vocari: Connection refused"},
          {"Vocari transcribe failed: {\"code\":\"other\"}", ErrorKind::Failed,
           "Vocari transcribe failed: {\"code\":\"other\"}"},
          {"Vocari transcribe failed: {\"code\":\"invalid_audio\"}", ErrorKind::NotApplicable,
           "Not applicable: the audio file is empty or unfinished, so there is nothing to transcribe"},
      }) {
    auto error = speech_engine_transcribe::classify_request_failure(c.text, temp_file);
    EXPECT_EQ(error.kind, c.kind) << c.text;
    EXPECT_EQ(speech_engine_transcribe::describe_outcome(error), c.described);
  }
  // The phrases are found anywhere in the text and in any case, as "RESET" and the added "(x)"
  // show. A time-out is not among them, so it is not sent again.
  for (const auto& [text, retryable] : std::vector<std::pair<std::string, bool>>{
           {"Error reading vocari stream chunk: Connection RESET by peer", true},
           {"error decoding response body", true},
           {"connection closed before the body ended (x)", true},
           {"Broken pipe", true},
           {"unexpected EOF", true},
           {"Operation timed out", false}}) {
    EXPECT_EQ(speech_engine_transcribe::is_retryable_stream_error(text), retryable) << text;
  }
  // The count depends on the machine, so only its bounds of 2 and 8 can be tested.
  const auto threads = speech_engine_transcribe::default_thread_count();
  EXPECT_GE(threads, 2u);
  EXPECT_LE(threads, 8u);
  // A plain failure is described by its message alone, without a prefix like the ones for Stalled
  // and Not applicable.
  EXPECT_EQ(speech_engine_transcribe::describe_outcome({ErrorKind::Failed, std::nullopt, "as is"}),
            "as is");
}

// A clip spoken by espeak-ng goes through ffmpeg and pocketsphinx in the
// stand-in; the words may differ, the structure may not.
TEST_F(TranscriptionTest, SpokenClipIsRecognisedIntoOrderedSegments) {
  auto espeak = process::find_in_path("espeak-ng");
  ASSERT_TRUE(espeak) << "espeak-ng is installed by scripts/install-deps";
  const fs::path clip = root() / "audio" / "spoken.wav";
  fs::create_directories(clip.parent_path());
  // -w writes the speech to a file instead of playing it, and -g sets the gap between words.
  // Several sentences give the recogniser a chance to find more than one segment.
  auto spoken =
      process::run(espeak->string(), {"-w", clip.string(), "-g", "12",
                                      "Good morning. The meeting starts at nine o'clock. "
                                      "Please bring the quarterly report and the budget figures."});
  ASSERT_TRUE(spoken && spoken->status.success());

  // Real recognition may be silent for longer than the 700 ms set in SetUp, so this engine takes
  // the fixture's settings unchanged. The clip's name is not in the script, so no scripted stream
  // answers for it.
  engine_ = speech_engine::create_engine("test", model_file(), settings());
  std::vector<speech_engine_transcribe::TranscriptionUpdate> updates;
  TranscribeOptions options;
  options.on_update = [&](const auto& u) { updates.push_back(u); };
  auto transcript = speech_engine_transcribe::transcribe_file(*engine_, clip, options);
  ASSERT_TRUE(transcript) << speech_engine_transcribe::describe_outcome(transcript.error());
  EXPECT_FALSE(transcript->text.empty());
  EXPECT_EQ(transcript->detected_language, "en");

  // These carry the state from one update to the next, so that the order of the updates is checked
  // and not only their values.
  double last_end = 0;
  float last_progress = 0;
  std::uint64_t segments = 0;
  std::string joined;
  for (const auto& u : updates) {
    // Segment updates are left out of the progress check, because their progress is 0 and would
    // look like a step back.
    if (!u.segment_text.empty()) {
      ++segments;
      ASSERT_TRUE(u.transcribed_secs);
      EXPECT_GT(*u.transcribed_secs, last_end) << "segment ends increase";
      last_end = *u.transcribed_secs;
      joined += u.segment_text;
      // Each partial text must be exactly the segments so far, with nothing rewritten afterwards.
      EXPECT_EQ(u.partial_text, joined);
    } else {
      EXPECT_GE(u.progress, last_progress) << "progress never goes back";
      last_progress = u.progress;
    }
  }
  EXPECT_GE(segments, 1u);
  // The last progress update must reach the full 1.0, not stop near it.
  EXPECT_FLOAT_EQ(last_progress, 1.0f);
  EXPECT_EQ(joined, transcript->text);
  EXPECT_EQ(transcript->duration_secs, last_end);

  // The raw stream: timed words inside each segment, and a result event that
  // holds the whole text.
  std::vector<SpeechSidecarEvent> events;
  {
    // The process belongs to the slot, so the mutex is held until the stream has been read to its
    // end and the sidecar cannot be replaced meanwhile.
    std::lock_guard engine(engine_->sidecar_slot->mutex);
    ASSERT_TRUE(engine_->sidecar_slot->process);
    speech_sidecar::TranscribeRequest request;
    request.audio_path = clip;
    request.language = "en";
    auto stream = speech_sidecar::transcribe(*engine_->sidecar_slot->process, request);
    ASSERT_TRUE(stream) << stream.error().display();
    for (;;) {
      auto item = stream->next(60s);
      // Anything that is not an event ends the loop, and it has to be the regular end. Some other
      // kind, such as a wait of more than 60 seconds, fails the check but still leaves the loop.
      if (item.kind != speech_sidecar::StreamItem::Kind::Event) {
        EXPECT_EQ(item.kind, speech_sidecar::StreamItem::Kind::End);
        break;
      }
      events.push_back(item.event);
    }
  }
  // The next line takes the last event, which an empty list does not have.
  ASSERT_FALSE(events.empty());
  // The result must be the very last event. The pointer is null when it is of another type, and
  // the test then stops before reading it.
  auto* result = std::get_if<SpeechSidecarResult>(&events.back());
  ASSERT_NE(result, nullptr);
  std::string from_segments;
  for (const auto& e : events) {
    if (auto* s = std::get_if<SpeechSidecarSegment>(&e)) {
      EXPECT_LT(s->start, s->end);
      from_segments += s->text;
    }
  }
  // Both forms of the text must agree byte for byte, so it makes no difference whether a reader
  // joins the segments or takes the result.
  EXPECT_EQ(result->text, from_segments);
}

}  // namespace
}  // namespace qm
