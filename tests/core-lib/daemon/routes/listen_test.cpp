// Listen requests through a running daemon and the speech stand-in: a
// request's life from its creation to the transcript of a spoken answer,
// the long poll, the refusals, and uploads that are empty, refused or
// thrown away once transcribed.

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/daemon_process.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/daemon/progress_reader.hpp"
#include "core-lib/daemon/voice_daemon_fixture.hpp"
#include "utils/frontmatter.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_call;
using test::HttpCall;

// Refusals also come back with status 200 and an error in the body, so this helper serves both
// outcomes. Calls that expect another status have to use http_call directly.
nlohmann::json call(std::uint16_t port, const std::string& method, const std::string& target,
                    std::string body = {}) {
  test::HeaderList headers;
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  auto reply = http_call(port, HttpCall{method, target, headers, std::move(body)});
  EXPECT_EQ(reply.status, 200) << method << " " << target << ": " << reply.body;
  auto value = codec::parse_json_value(reply.body);
  EXPECT_TRUE(value) << reply.body;
  return value ? *value : nlohmann::json();
}

// Sends the bytes as they are, with no content type. As in call, a refusal is a 200 with an error,
// and a body that does not parse gives null.
nlohmann::json upload(std::uint16_t port, const std::string& target, const std::string& bytes) {
  auto reply = http_call(port, HttpCall{"POST", target, {}, bytes});
  EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
  auto value = codec::parse_json_value(reply.body);
  return value ? *value : nlohmann::json();
}

// Counts the entries directly inside the folder. A folder that does not exist counts as 0, because
// the error code keeps the iterator from throwing and ends the loop.
std::size_t files_in(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

class ListenTest : public test::VoiceDaemonTest {};

TEST_F(ListenTest, ASpokenAnswerEndsItsRequestWithTheTranscript) {
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  // Opened before the first request is made, so that its listen-requested event cannot pass
  // unseen.
  test::ProgressReader progress(port);
  ASSERT_EQ(progress.status(), 200);

  auto first = call(port, "POST", "/listen", "{}");
  ASSERT_EQ(first["ok"], true) << first;
  // Refers into first, which has to stay alive and unchanged while plain is used.
  const auto& plain = first["request"];
  EXPECT_EQ(plain["state"], "waiting");
  EXPECT_TRUE(plain["prompt"].is_null() && plain["session"].is_null() &&
              plain["language"].is_null() && plain["max_secs"].is_null());
  EXPECT_EQ(plain["keep"], true);
  const std::string id = plain["id"];
  EXPECT_TRUE(id.starts_with("l")) << id;
  ASSERT_TRUE(progress.wait_for(
      [&](const test::Event& e) { return e.name == "listen-requested" && e.payload["id"] == id; },
      30s));

  // The prompt keeps its leading spaces, the language "auto" and the blank session are stored as
  // null, and 3 minutes become 180 seconds.
  auto second = call(port, "POST", "/listen",
                     R"({"prompt": "  What did you eat?", "language": "auto", "max_minutes": 3,
                         "session": "   "})")["request"];
  EXPECT_EQ(second["prompt"], "  What did you eat?");
  EXPECT_TRUE(second["language"].is_null() && second["session"].is_null());
  EXPECT_EQ(second["max_secs"], 180);
  const std::string later = second["id"];

  // Pending requests are listed oldest first, and ahead counts those before a request: the second
  // has one in front of it.
  auto pending = call(port, "GET", "/listen/pending")["pending"];
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["id"], id);
  EXPECT_EQ(call(port, "GET", "/listen/" + later)["ahead"], 1);

  auto started = call(port, "POST", "/listen/" + id + "/started");
  EXPECT_EQ(started["request"]["state"], "recording");
  // A request can be started once. The second call finds it recording already and is refused, with
  // both states named.
  EXPECT_EQ(call(port, "POST", "/listen/" + id + "/started")["error"],
            "cannot go from Recording to Recording");

  // The long poll holds while the answer is spoken, uploaded and
  // transcribed, and returns with the transcript.
  auto poll = std::async(std::launch::async,
                         [&] { return call(port, "GET", "/listen/" + id + "?wait=60"); });
  auto clip = speak("answer.wav", "Hello. I had soup and bread for lunch today.");
  // The extension is accepted with its dot and in capitals, and the file is stored as .wav; the
  // duration comes back later as duration_secs.
  auto filed = upload(port, "/listen/" + id + "/audio?ext=.WAV&duration=3.5", test::read_file(clip));
  ASSERT_EQ(filed["ok"], true) << filed;
  // The path returned is that of the note. The audio lies in a separate file named by the note's
  // source_file, and its bytes must equal the upload.
  const fs::path note = filed["file_path"].get<std::string>();
  auto fm = frontmatter::parse_asset_frontmatter(test::read_file(note));
  ASSERT_TRUE(fm) << test::read_file(note);
  EXPECT_EQ(fm->voice_source, VoiceSource::AppRecorded);
  ASSERT_TRUE(fm->source_file);
  EXPECT_TRUE(fs::path(*fm->source_file).filename().string().starts_with("memo-"));
  EXPECT_EQ(fs::path(*fm->source_file).extension(), ".wav");
  EXPECT_EQ(test::read_file(*fm->source_file), test::read_file(clip));

  // The limit here is twice the poll's own hold of 60 seconds, so the poll should have answered or
  // given up well before.
  ASSERT_EQ(poll.wait_for(120s), std::future_status::ready) << daemon.err();
  auto answered = poll.get();
  const auto& done = answered["request"];
  EXPECT_EQ(done["state"], "done") << answered;
  EXPECT_FALSE(done["text"].get<std::string>().empty()) << answered;
  EXPECT_EQ(done["duration_secs"], 3.5);
  EXPECT_EQ(done["file_path"], note.string());
  EXPECT_EQ(answered["ahead"], 0);
  ASSERT_TRUE(progress.wait_for(
      [&](const test::Event& e) {
        return e.name == "listen-closed" && e.payload["id"] == id && e.payload["state"] == "done";
      },
      30s));
  // A finished request no longer counts, so the second one moves from 1 ahead to 0.
  EXPECT_EQ(call(port, "GET", "/listen/" + later)["ahead"], 0);

  // Finished: a further upload is refused and writes nothing.
  const auto media_files = files_in(media());
  EXPECT_EQ(upload(port, "/listen/" + id + "/audio", "more bytes")["error"],
            "the request is already Done");
  EXPECT_EQ(files_in(media()), media_files);

  // A finished request answers at once, whatever the hold.
  auto t0 = std::chrono::steady_clock::now();
  // The bound of 10 seconds is far below the hold of 500, so a poll that waited on a finished
  // request would fail here.
  EXPECT_EQ(call(port, "GET", "/listen/" + id + "?wait=500")["request"]["state"], "done");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(ListenTest, RefusalsCancelsAndEmptyUploads) {
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();

  const std::string id = call(port, "POST", "/listen", "{}")["request"]["id"];
  // A poll on an unfinished request holds until its deadline.
  auto t0 = std::chrono::steady_clock::now();
  auto held = call(port, "GET", "/listen/" + id + "?wait=1");
  // The hold is one second; checking for 900 ms leaves a little room for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_EQ(held["request"]["state"], "waiting");
  EXPECT_EQ(call(port, "GET", "/listen/nobody")["error"], "no such request");
  // An unknown id is an error inside a 200 reply, but a wait that is not a number is refused with
  // 400.
  EXPECT_EQ(http_call(port, HttpCall{"GET", "/listen/" + id + "?wait=soon", {}, {}}).status, 400);

  struct Refused {
    std::string target;
    std::string error;
  };
  for (const auto& [target, error] : std::vector<Refused>{
           {"/listen/nobody/audio", "no such request"},
           {"/listen/" + id + "/audio?ext=x%2F..%2Fy", "ext must be 1 to 8 letters or digits: x/../y"},
           {"/listen/" + id + "/audio?ext=..", "ext must be 1 to 8 letters or digits: .."},
       }) {
    EXPECT_EQ(upload(port, target, "RIFF....")["error"], error) << target;
  }
  EXPECT_EQ(http_call(port, HttpCall{"POST", "/listen/" + id + "/audio?duration=long", {}, "x"})
                .status,
            400);
  // After the refusals the request is still open to an answer, and nothing has been written to the
  // media folder.
  EXPECT_EQ(call(port, "GET", "/listen/" + id)["request"]["state"], "waiting");
  EXPECT_EQ(files_in(media()), 0u);

  // An empty upload fails the request.
  EXPECT_EQ(upload(port, "/listen/" + id + "/audio", "")["error"], "Empty audio body");
  auto failed = call(port, "GET", "/listen/" + id)["request"];
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["reason"], "the recording was empty");
  // The empty body is noticed before the id is looked up, so even an unknown request gets this
  // error and not "no such request".
  EXPECT_EQ(upload(port, "/listen/nobody/audio", "")["error"], "Empty audio body");

  // Cancels: an empty reason stores "cancelled", a blank one is kept.
  const std::string other = call(port, "POST", "/listen", "{}")["request"]["id"];
  auto cancelled = call(port, "POST", "/listen/" + other + "/cancel?reason=");
  EXPECT_EQ(cancelled["request"]["reason"], "cancelled");
  EXPECT_EQ(call(port, "POST", "/listen/" + other + "/cancel")["error"],
            "the request is already Cancelled");
  const std::string third = call(port, "POST", "/listen", "{}")["request"]["id"];
  // The plus sign in a query stands for a space, so the reason is one blank and not empty.
  EXPECT_EQ(call(port, "POST", "/listen/" + third + "/cancel?reason=+")["request"]["reason"], " ");
  // One request has failed and two are cancelled, and none of them is pending any more.
  EXPECT_TRUE(call(port, "GET", "/listen/pending")["pending"].empty());
}

TEST_F(ListenTest, ARecordingNotKeptIsThrownAwayOnceTranscribed) {
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  // With keep false the recording is temporary: its note is marked ephemeral and goes away after
  // transcription, while the request keeps its outcome.
  const std::string id =
      call(port, "POST", "/listen", R"({"keep": false, "language": "en"})")["request"]["id"];
  auto clip = speak("brief.wav", "Yes, please go ahead.");
  auto filed = upload(port, "/listen/" + id + "/audio?ext=wav", test::read_file(clip));
  ASSERT_EQ(filed["ok"], true) << filed;
  auto fm = frontmatter::parse_asset_frontmatter(test::read_file(filed["file_path"]));
  if (fm) {  // the transcription may already have removed it
    EXPECT_EQ(fm->ephemeral, true);
    EXPECT_EQ(fm->language_override, "en");
  }
  auto answered = call(port, "GET", "/listen/" + id + "?wait=60");
  // One poll may run out while transcription is still going, so up to three more are made, for a
  // total hold of about four minutes.
  for (int i = 0; i < 3 && answered["request"]["state"] == "transcribing"; ++i)
    answered = call(port, "GET", "/listen/" + id + "?wait=60");
  EXPECT_EQ(answered["request"]["state"], "done") << answered << daemon.err();
  // The recording has been thrown away, so the finished request names no file, where the kept
  // answer in the first test names its note.
  EXPECT_TRUE(answered["request"]["file_path"].is_null());
}

}  // namespace
}  // namespace qm
