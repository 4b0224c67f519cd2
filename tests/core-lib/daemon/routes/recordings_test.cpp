// POST /transcriptions/record through a running daemon: the recording is
// streamed into the Media folder under a name of its own, becomes a
// pending voice memo with what the query says, and is transcribed.

#include <chrono>
#include <filesystem>
#include <set>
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

// Posts audio bytes to a daemon process and checks what it leaves behind: files in the Media
// folder, notes with frontmatter, a question card and progress events. One test goes from refusals
// through a plain recording and recordings with settings to the finished transcription. The order
// matters: the refusals are judged by an empty Media folder, so they come before the first
// recording that is kept.
class RecordRouteTest : public test::VoiceDaemonTest {
 protected:
  // A body that is not JSON, such as the plain text of a 400, comes back as a JSON string, so
  // callers can compare either kind directly. A wrong status is noted but does not stop the test.
  nlohmann::json record(std::uint16_t port, const std::string& query, const std::string& bytes,
                        int status = 200) {
    auto reply = test::http_call(
        port, test::HttpCall{"POST", "/transcriptions/record" + query, {}, bytes});
    EXPECT_EQ(reply.status, status) << query << ": " << reply.body;
    auto value = codec::parse_json_value(reply.body);
    return value ? *value : nlohmann::json(reply.body);
  }
  std::set<std::string> media_names() const {
    std::set<std::string> names;
    std::error_code ec;
    // The error code turns a missing folder into an empty set instead of an exception, so the
    // check after the refusals also holds when nothing has created the folder.
    for (fs::directory_iterator it(media(), ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }
  AssetFrontmatter front(const nlohmann::json& answer) {
    // The answer's file_path names the note; the audio is found through the note's source_file.
    auto fm = frontmatter::parse_asset_frontmatter(test::read_file(answer["file_path"]));
    EXPECT_TRUE(fm) << answer;
    return fm ? *fm : AssetFrontmatter{};
  }
};

TEST_F(RecordRouteTest, RecordingsBecomePendingVoiceMemosWithTheirQuery) {
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  // Listening starts before the first recording, so that its announcement cannot go by unheard.
  test::ProgressReader progress(port);
  const std::string clip = test::read_file(speak("memo.wav", "Remember to call the plumber."));

  // Refused before anything is stored.
  struct Refused {
    std::string query;
    std::string error;
  };
  // These refusals carry status 200 and an error field. The last message gets its NUL appended as
  // a character, because a string built from a plain literal would end there.
  for (const auto& [query, error] : std::vector<Refused>{
           {"?ext=x%2F..%2Fy", "ext must be 1 to 8 letters or digits: x/../y"},
           {"?ext=...", "ext must be 1 to 8 letters or digits: ..."},
           {"?ext=m4a%00", std::string("ext must be 1 to 8 letters or digits: m4a") + '\0'},
       })
    EXPECT_EQ(record(port, query, clip)["error"], error) << query;
  EXPECT_EQ(record(port, "?ephemeral=yes", clip, 400),
            "Failed to deserialize query string: provided string was not `true` or `false`");
  EXPECT_EQ(record(port, "", "")["error"], "Empty audio body");
  EXPECT_TRUE(media_names().empty());

  // Plain: memo-{stamp}.m4a, captured now, indexed and announced.
  auto plain = record(port, "", clip);
  ASSERT_EQ(plain["ok"], true) << plain;
  EXPECT_TRUE(plain["answers_linked"].is_null());
  auto fm = front(plain);
  EXPECT_EQ(fm.voice_source, VoiceSource::AppRecorded);
  // Filed pending; the running scheduler may already have taken it up.
  EXPECT_TRUE(fm.audio_status == AudioStatus::Pending || fm.audio_status == AudioStatus::Processing)
      << (fm.audio_status ? static_cast<int>(*fm.audio_status) : -1);
  EXPECT_FALSE(fm.ephemeral);
  ASSERT_TRUE(fm.source_file);
  EXPECT_EQ(fs::path(*fm.source_file).extension(), ".m4a");
  EXPECT_EQ(test::read_file(*fm.source_file), clip);
  ASSERT_TRUE(progress.wait_for(
      [&](const test::Event& e) {
        return e.name == "voice-memo-recorded" && e.payload["file_path"] == plain["file_path"];
      },
      30s));

  // The query's settings, and a second recording of the same second; the
  // first answers a question card by speaking.
  const auto card = write_file("vault/Registry/me/questions/q.md",
                               "---\nslug: q\nquestion: What was it?\nstatus: open\n---\n");
  // 23:30 at two hours behind UTC is 01:30 UTC on the next day, so the note is filed under
  // 2024/03/02 although the query says 03-01. The extension is accepted with its dot and capitals
  // and counts as wav below.
  auto dated = record(port,
                      "?ext=.WAV&captured_at=2024-03-01T23:30:00-02:00&language=de&clip=c7"
                      "&ephemeral=true&answers=Registry%2Fme%2Fquestions%2Fq.md",
                      clip);
  auto again = record(port, "?ext=wav&captured_at=2024-03-01T23:30:00-02:00", clip);
  ASSERT_EQ(dated["ok"], true) << dated;
  ASSERT_EQ(again["ok"], true) << again;
  EXPECT_NE(dated["file_path"], again["file_path"]);
  fm = front(dated);
  EXPECT_EQ(fm.captured_at, "2024-03-02T01:30:00+00:00");
  EXPECT_NE(dated["file_path"].get<std::string>().find("/voice/2024/03/02/"), std::string::npos)
      << dated;
  EXPECT_EQ(fm.language_override, "de");
  EXPECT_EQ(fm.source_clip, "c7");
  EXPECT_EQ(fm.ephemeral, true);
  EXPECT_EQ(dated["answers_linked"], true) << dated;
  EXPECT_NE(test::read_file(card).find("\nanswer_pending: spoken\n"), std::string::npos);
  // The field is null when no card was named, true when linked, and otherwise the reason as text.
  // This path begins in the questions folder but leaves it through its .. parts.
  EXPECT_EQ(record(port, "?answers=Registry%2Fme%2Fquestions%2F..%2F..%2Fother.md", clip)["answers_linked"],
            "not a question card: Registry/me/questions/../../other.md");
  EXPECT_FALSE(front(record(port, "?language=auto", clip)).language_override);
  // Every recording has its own file; no temporary file is left.
  std::size_t wav = 0;
  // Only dated and again asked for wav, and each match adds one to the count, hence 2.
  for (const auto& name : media_names()) {
    EXPECT_TRUE(name.starts_with("memo-")) << name;
    wav += name.ends_with(".wav");
  }
  EXPECT_EQ(wav, 2u);

  // The daemon transcribes what it was given.
  ASSERT_TRUE(progress.wait_for(
      [&](const test::Event& e) {
        return e.name == "asset-status-updated" && e.payload["file_path"] == plain["file_path"] &&
               e.payload["status"] == "done";
      },
      120s))
      << daemon.err();
  // Its words answer the card once the recording is transcribed.
  ASSERT_TRUE(test::eventually([&] {
    // The card belongs to the dated recording, while the event awaited above is the plain one's,
    // so the card is read again until the daemon has written the answer.
    return test::read_file(card).find("\nstatus: answered\n") != std::string::npos;
  }, 120s)) << daemon.err();
  EXPECT_NE(test::read_file(card).find("## Answer\n\n"), std::string::npos) << test::read_file(card);
  EXPECT_EQ(test::read_file(card).find("answer_clip"), std::string::npos);
}

}  // namespace
}  // namespace qm
