// POST /transcribe-file and its stream through a running daemon and the
// speech stand-in on a spoken clip, and the progress messages' rules.

#include "daemon/routes/transcribe_file.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "core-lib/daemon/daemon_process.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/daemon/voice_daemon_fixture.hpp"

namespace qm::routes_transcribe_file {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the progress messages first as plain function results, then the two transcription routes
// against a daemon process. The same clip goes through both routes, and the text of the whole
// answer is what the stream's last event must carry. The stream is read piece by piece in the
// order queued, progress, done, since each read goes on where the one before stopped. This first
// test needs no daemon: it passes the highest position so far in held, which the function updates.
TEST(TranscribeFileProgress, PositionsNeverGoBackAndTheFractionFollowsTheDuration) {
  double held = 0;
  // 250 s of a 100 s file would be 2.5, so the fraction is capped at 1.0, while the position is
  // reported as given.
  auto first = progress_message(held, 100.0, 250.0, 0.1f, "a", 1);
  EXPECT_EQ(first["progress"], 1.0);
  EXPECT_EQ(first["transcribed_secs"], 250.0);
  // The position falls to 20, but the message repeats the 250 kept in held.
  auto back = progress_message(held, 100.0, 20.0, 0.2f, "ab", 2);
  EXPECT_EQ(back["transcribed_secs"], 250.0);
  held = 40;
  // Without a position the caller's fraction is used, not 40 / 100 from held. The expected value
  // is widened from float because 0.7f is not equal to the double 0.7.
  EXPECT_DOUBLE_EQ(progress_message(held, 100.0, std::nullopt, 0.7f, "x", 3)["progress"].get<double>(),
                   static_cast<double>(0.7f));
  // Without a duration there is nothing to divide 41 by, so the given fraction is passed on; 0.25
  // is exact in both float and double.
  auto unknown = progress_message(held, std::nullopt, 41.0, 0.25f, "x", 3);
  EXPECT_TRUE(unknown["duration_secs"].is_null());
  EXPECT_DOUBLE_EQ(unknown["progress"].get<double>(), 0.25);
  EXPECT_EQ(unknown["completed_segments"], 3);
  EXPECT_EQ(unknown["type"], "progress");
}

class TranscribeFileTest : public test::VoiceDaemonTest {
 protected:
  test::HttpReply post(std::uint16_t port, const std::string& target, const std::string& path) {
    return test::http_call(port, test::HttpCall{"POST", target, {{"Content-Type", "application/json"}},
                                                codec::write_json_value({{"path", path}})});
  }
};

TEST_F(TranscribeFileTest, AFileIsTranscribedWholeOrAsAStreamOfEvents) {
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  const auto clip = speak("talk.wav", "The weather is fine and the garden is green.");

  auto whole = post(port, "/transcribe-file", clip.string());
  ASSERT_EQ(whole.status, 200) << whole.body << daemon.err();
  auto value = codec::parse_json_value(whole.body).value();
  EXPECT_EQ(value["ok"], true);
  const std::string text = value["text"];
  EXPECT_FALSE(text.empty());
  // The route answers with text already trimmed at both ends.
  EXPECT_EQ(text, std::string(unicode::trim_white_space(text)));

  auto missing = post(port, "/transcribe-file", (root() / "nothing.wav").string());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"file not found","ok":false})");
  // The .wav name does not help: the file holds only words, and the answer is 400, unlike the 404
  // for a missing file.
  auto silent = post(port, "/transcribe-file", write_file("notes.wav", "words").string());
  EXPECT_EQ(silent.status, 400);
  EXPECT_NE(silent.body.find("Not an audio or video file with sound"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(media()) || !fs::exists(media())) << "nothing is kept";

  test::HttpStream stream(port, test::HttpCall{"POST", "/transcribe-file/stream",
                                               {{"Content-Type", "application/json"}},
                                               codec::write_json_value({{"path", clip.string()}})});
  ASSERT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.head().header("Content-Type"), "text/event-stream");
  auto queued = stream.read_until("\n\n", 60s);
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, "event: queued\ndata: {\"type\":\"queued\"}\n\n");
  // Reads past all progress events up to the name of the last one, so its data line is still
  // unread and is compared on its own below.
  auto done = stream.read_until("event: done\n", 120s);
  ASSERT_TRUE(done) << daemon.err();
  EXPECT_NE(done->find("event: progress\ndata: {\"completed_segments\":"), std::string::npos) << *done;
  auto last = stream.read_until("\n\n", 10s);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "data: " + codec::write_json_value({{"text", text}, {"type", "done"}}) + "\n\n");
  EXPECT_TRUE(stream.ended(10s));

  test::HttpStream gone(port, test::HttpCall{"POST", "/transcribe-file/stream",
                                             {{"Content-Type", "application/json"}},
                                             R"({"path": "/nowhere.wav"})"});
  // Unlike the whole-file route, the stream reports a missing file as an error event. It is the
  // first event, with no queued before it, and the stream then ends.
  auto only = gone.read_until("\n\n", 30s);
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, "event: error\ndata: {\"error\":\"file not found\",\"type\":\"error\"}\n\n");
  EXPECT_TRUE(gone.ended(10s));
}

}  // namespace
}  // namespace qm::routes_transcribe_file
