// The sidecar protocol's own rules: event lines, the detected-language line,
// lines split across body chunks, and the model-load retries.

#include "integrations/speech_sidecar.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "raw_http_server.hpp"
#include "speech_sidecar_fixture.hpp"
#include "support/log_capture.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Runs a table of lines through the parser; an empty optional marks a line that has to be skipped
// without ending the stream.
TEST(SpeechSidecarEvents, LinesParseOrAreSkippedWithAWarning) {
  struct Case {
    std::string line;
    std::optional<SpeechSidecarEvent> event;
  };
  // A CR LF ending is accepted, an unknown member such as "words" is ignored, and a null speaker
  // equals a missing one. Progress must be a whole number that fits: 12.5 is refused, and so is
  // 4294967296, one more than 32 unsigned bits hold.
  const std::vector<Case> cases = {
      {R"({"type":"progress","progress":42})", SpeechSidecarProgress{42}},
      {"{\"type\":\"segment\",\"start\":1,\"end\":2.5,\"text\":\" hi\"}\r\n",
       SpeechSidecarSegment{1.0, 2.5, " hi", std::nullopt}},
      {R"({"type":"segment","start":0,"end":1,"text":"a","speaker":2,"words":[]})",
       SpeechSidecarSegment{0, 1, "a", 2}},
      {R"({"type":"segment","start":0,"end":1,"text":"a","speaker":null})",
       SpeechSidecarSegment{0, 1, "a", std::nullopt}},
      {R"({"type":"result","text":"all"})", SpeechSidecarResult{"all"}},
      {R"({"type":"error","message":"boom"})", SpeechSidecarError{"boom"}},
      {R"({"type":"progress","progress":12.5})", std::nullopt},
      {R"({"type":"progress","progress":4294967296})", std::nullopt},
      {R"({"type":"unknown"})", std::nullopt},
      {R"({"type":"segment","start":0,"text":"no end"})", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech_sidecar::parse_event_line(c.line), c.event) << c.line;
  }
  // Capturing starts after the table has run, so the warnings of its skipped lines don't count and
  // exactly one line is expected here.
  test::LogCapture log("speech_sidecar");
  (void)speech_sidecar::parse_event_line(R"({"type":"unknown"})");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("warning Failed to parse vocari event: "));
  EXPECT_TRUE(log.lines()[0].ends_with(R"((line: {"type":"unknown"}))"));
}

// The search goes line by line. In the second case the first marker has nothing after it on its
// line, so the next one supplies "fr"; in the third, two markers have a word and the earlier one
// wins.
TEST(SpeechSidecarEvents, DetectedLanguageIsTheFirstWordAfterTheMarker) {
  struct Case {
    std::string captured;
    std::optional<std::string> language;
  };
  for (const auto& c :
       std::vector<Case>{{"loading\nwhisper: auto-detected language: de (p = 0.97)\n", "de"},
                         {"auto-detected language:\nauto-detected language:   fr\n", "fr"},
                         {"auto-detected language: en\nauto-detected language: it\n", "en"},
                         {"nothing here\n", std::nullopt},
                         {"", std::nullopt}}) {
    EXPECT_EQ(speech_sidecar::detected_language_in(c.captured), c.language) << c.captured;
  }
}

// The first chunk breaks off inside the key "progress", so the stream has to keep the unfinished
// line until the rest arrives 100 ms later.
TEST(SpeechSidecarEvents, ALineSplitAcrossChunksYieldsOneEvent) {
  test::RawHttpServer server([](const std::string&) {
    test::RawReply reply;
    // The head gives no Content-Length, so the closing of the connection ends the body. That is
    // also what completes the last line.
    reply.head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n";
    // The blank line between the two objects must not come out as an item of its own: the second
    // next() already returns the result.
    reply.pieces = {{0ms, "{\"type\":\"progress\",\"prog"},
                    {100ms, "ress\":7}\n\n{\"type\":\"result\",\"text\":\"end\"}"}};
    return reply;
  });
  http_client::Request request;
  request.url = server.url("/v1/audio/transcriptions");
  auto body = http_client::BodyStream::open(request);
  ASSERT_TRUE(body) << body.error().display();
  // The stream takes over the open body, so body is not to be used after this.
  speech_sidecar::EventStream stream(std::move(*body));
  auto first = stream.next(5s);
  ASSERT_EQ(first.kind, speech_sidecar::StreamItem::Kind::Event);
  EXPECT_EQ(first.event, SpeechSidecarEvent(SpeechSidecarProgress{7}));
  auto second = stream.next(5s);
  ASSERT_EQ(second.kind, speech_sidecar::StreamItem::Kind::Event);
  EXPECT_EQ(second.event,
            SpeechSidecarEvent(SpeechSidecarResult{"end"}));  // the last line needs no newline
  EXPECT_EQ(stream.next(5s).kind, speech_sidecar::StreamItem::Kind::End);
}

// The port has to fit 16 unsigned bits: 65535 passes, 70000 and -1 are errors, not wrapped values.
// The extra "pid" is ignored.
TEST(SpeechSidecarEvents, ReadyLineNamesAPortThatFits) {
  using speech_sidecar::ReadySignal;
  auto ready = codec::from_json<ReadySignal>(R"({"status":"ready","port":65535,"pid":1})");
  ASSERT_TRUE(ready) << ready.error().display();
  EXPECT_EQ(ready->port, 65535);
  // The messages are compared in full, position included. In the first line the number 70000 ends
  // at character 30, hence column 30; a missing field is reported at the closing brace, column 10
  // of the third.
  for (const auto& [line, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"status":"ready","port":70000})",
            "invalid value: integer `70000`, expected u16 at line 1 column 30"},
           {R"({"status":"ready","port":-1})",
            "invalid value: integer `-1`, expected u16 at line 1 column 27"},
           {R"({"port":1})", "missing field `status` at line 1 column 10"},
           {R"("ready")", R"(invalid type: string "ready", expected struct ReadySignal at line 1 column 7)"}}) {
    auto r = codec::from_json<ReadySignal>(line);
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().display(), want);
  }
}

class SpeechSidecarLoadTest : public test::SpeechSidecarTest {};

TEST_F(SpeechSidecarLoadTest, LoadRetriesOnlyWhenTheSidecarDoesNotAnswer) {
  // A sidecar that names a port where nobody listens: three refused attempts.
  std::uint16_t closed_port = 0;
  {
    // Borrows a free port from the system and gives it back when the block ends, which leaves a
    // number that refuses connections.
    test::RawHttpServer probe([](const std::string&) { return test::RawReply{}; });
    closed_port = probe.port();
  }
  // The ready line is JSON inside a JSON string, so its quotes are escaped. The closing piece ends
  // the inner object, the string and the outer object, in that order.
  script(R"({"ready_line": "{\"status\":\"ready\",\"port\":)" + std::to_string(closed_port) +
         R"(}"})");
  auto process = speech_sidecar::spawn(QM_SPEECH_SIDECAR_BIN, {});
  ASSERT_TRUE(process) << process.error().display();
  (*process)->load_retry_base = 10ms;
  test::LogCapture log("speech_sidecar");
  auto loaded = speech_sidecar::load_model(**process, model_file(), std::nullopt);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().display().starts_with(
      "Failed to send load_model request to vocari after 3 attempts: "));
  // Three attempts make two retry lines, because the first attempt is not logged as a retry.
  EXPECT_TRUE(test::any_line_contains(log.lines(), "info Retrying load_model (attempt 2)"));
  EXPECT_TRUE(test::any_line_contains(log.lines(), "info Retrying load_model (attempt 3)"));

  // A sidecar that answers with a failure is not asked again.
  script(R"({"load_fails": true})");
  auto failing = speech_sidecar::spawn(QM_SPEECH_SIDECAR_BIN, {});
  ASSERT_TRUE(failing);
  // A capture of its own: the first one holds the retry lines from above, so their absence can
  // only be checked in a new one.
  test::LogCapture second("speech_sidecar");
  auto refused = speech_sidecar::load_model(**failing, model_file(), 0);
  ASSERT_FALSE(refused);
  // The answer's body is passed on whole in the error. Any answer settles the matter, even a
  // failure; only a request that gets none is repeated.
  EXPECT_EQ(
      refused.error().display(),
      R"(Vocari load_model failed: {"error":{"code":"load_failed","message":"failed to allocate the model on the GPU device"}})");
  EXPECT_FALSE(test::any_line_contains(second.lines(), "Retrying load_model"));
}

}  // namespace
}  // namespace qm
