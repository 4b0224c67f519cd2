// The Voice Memos live watch through a running daemon and the speech
// stand-in: the capture switch, one watch at a time, the loop that gives up
// after six empty passes, and a recording grown in the capture folder that
// is transcribed chunk by chunk and filed as a note with its live text.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/daemon_process.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/daemon/progress_reader.hpp"
#include "core-lib/daemon/voice_daemon_fixture.hpp"
#include "services/media/live_voice_note.hpp"
#include "utils/frontmatter.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds to the daemon fixture the folder the watch reads, a POST helper and an encoder that lets a
// recording grow. Each test opens its ProgressReader before the first start request, so the events
// of a watch are collected from its beginning.
class VoiceMemosWatchTest : public test::VoiceDaemonTest {
 protected:
  fs::path recordings() const {
    return home() / "Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings";
  }
  // Expects status 200 for refusals too, because the daemon reports those in the body as "ok":
  // false with an error text. A body that is not JSON comes back as a JSON string, so a failed
  // comparison in the caller still prints what was received.
  nlohmann::json post(std::uint16_t port, const std::string& target) {
    auto reply = test::http_call(port, test::HttpCall{"POST", target, {}, {}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto value = codec::parse_json_value(reply.body);
    return value ? *value : nlohmann::json(reply.body);
  }
  /// `clip` as AAC in an MP4 container at `target`, cut to `seconds`,
  /// put in place by one rename as the recorder would grow it.
  void encode(const fs::path& clip, const fs::path& target, double seconds) {
    fs::create_directories(target.parent_path());
    // The part file lies outside the recordings folder, so the watch cannot pick up a half-written
    // container. The rename at the end replaces an earlier take in one step, which works only
    // while both paths are on one file system.
    const fs::path part = root() / "encoding.m4a";
    // The -y lets a second call overwrite a leftover part file without asking, and -t is an upper
    // limit: a clip shorter than `seconds` is encoded whole.
    auto made = process::run("ffmpeg", {"-y", "-i", clip.string(), "-t", fmt::format("{}", seconds),
                                        "-c:a", "aac", "-f", "mp4", part.string()});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error().display());
    fs::rename(part, target);
  }
  static bool stopped(const test::Event& e) { return e.name == "voice-memos-watching-stopped"; }
};

TEST_F(VoiceMemosWatchTest, TheSwitchOneWatchAtATimeAndTheEndAfterSixEmptyPasses) {
  test::Daemon daemon({"daemon", "--port", "0"});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  test::ProgressReader progress(port);

  // The switch is changed in the saved configuration while the daemon runs, and the next request
  // must already obey it without a restart. Reading `features` through the arrow relies on the
  // fixture having written a configuration that contains them.
  auto config = config_service::load_config().value();
  config.features->capture_voice_memos = false;
  ASSERT_TRUE(config_service::save_config(config));
  EXPECT_EQ(post(port, "/voice-memos/watch/start"),
            nlohmann::json({{"ok", false},
                            {"error", "Apple Voice Memos capture is disabled for this vault — refusing to watch"}}));
  config.features->capture_voice_memos = true;
  ASSERT_TRUE(config_service::save_config(config));

  EXPECT_EQ(post(port, "/voice-memos/watch/start"), nlohmann::json({{"ok", true}}));
  // The first watch is still in its empty passes at this point, so a second start must be refused
  // and not replace it.
  EXPECT_EQ(post(port, "/voice-memos/watch/start"),
            nlohmann::json({{"ok", false}, {"error", "Already watching Voice Memos"}}));

  auto end = progress.wait_for(stopped, 90s);
  ASSERT_TRUE(end) << daemon.err();
  std::size_t empty_passes = 0;
  // Goes over the events collected since the reader connected. The two refused starts must not
  // have added a status event either, or the count would exceed six.
  for (const auto& e : progress.events)
    if (e.name == "voice-memos-status") {
      EXPECT_EQ(e.payload, nlohmann::json({{"is_recording", false}, {"file_path", nullptr}}));
      ++empty_passes;
    }
  EXPECT_EQ(empty_passes, 6u);
  EXPECT_EQ(progress.events[*end].payload, nlohmann::json({{"text", ""}, {"asset_path", nullptr}}));
  EXPECT_FALSE(fs::exists(registry() / "voice")) << "no text, no note";
  // Ended by itself: a new watch may start.
  EXPECT_EQ(post(port, "/voice-memos/watch/start"), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(post(port, "/voice-memos/watch/stop"), nlohmann::json({{"ok", true}}));
  // The search begins after the first stop event; from the beginning it would find that one again
  // and pass without the second watch having ended.
  ASSERT_TRUE(progress.wait_for(stopped, 60s, *end + 1));
}

TEST_F(VoiceMemosWatchTest, AGrowingRecordingIsTranscribedLiveAndFiledWithItsText) {
  test::Daemon daemon({"daemon", "--port", "0"});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  test::ProgressReader progress(port);
  const fs::path clip = speak("memo.wav", "Remember to call the plumber tomorrow morning about the kitchen sink. Then buy bread, milk and eggs on the way home.");
  const fs::path active = recordings() / "Capture/7F3A-UUID/take.m4a";
  // Three seconds give the watch a file it can measure but not yet a chunk, so the first event
  // must report the duration with no text and 0.0 seconds transcribed.
  encode(clip, active, 3.0);

  ASSERT_EQ(post(port, "/voice-memos/watch/start"), nlohmann::json({{"ok", true}}));
  auto first = progress.wait_for([](const test::Event& e) { return e.name == "voice-memos-transcription"; }, 60s);
  ASSERT_TRUE(first) << daemon.err();
  const auto& early = progress.events[*first].payload;
  EXPECT_EQ(early["partial_text"], "");
  EXPECT_EQ(early["transcribed_seconds"], 0.0);
  EXPECT_NEAR(early["current_duration"].get<double>(), 3.0, 0.2) << "too short for a chunk";
  auto status = std::find_if(progress.events.begin(), progress.events.end(),
                             [](const test::Event& e) { return e.name == "voice-memos-status"; });
  ASSERT_NE(status, progress.events.end());
  EXPECT_EQ(status->payload, nlohmann::json({{"is_recording", true}, {"file_path", active.string()}}));

  // Replaces the file under the same path with a longer take, which the running watch must notice
  // as growth. The search below starts after `first`, whose text was empty.
  encode(clip, active, 30.0);
  auto heard = progress.wait_for(
      [](const test::Event& e) {
        return e.name == "voice-memos-transcription" && !e.payload["partial_text"].get<std::string>().empty();
      },
      120s, *first + 1);
  ASSERT_TRUE(heard) << daemon.err();
  const auto& chunk = progress.events[*heard].payload;
  EXPECT_GT(chunk["transcribed_seconds"].get<double>(), 5.0);
  // Both numbers agree when the chunk reached the end of the audio present at that moment, so
  // nothing recorded so far is left over.
  EXPECT_EQ(chunk["current_duration"], chunk["transcribed_seconds"]);

  // The recorder finishes: the file moves to the Recordings folder.
  fs::rename(active, recordings() / "20250314 101500-7F3A.m4a");
  // The stop comes after the move, so the watch has to find the finished file under its new name.
  // That name decides what is checked below: 20250314 puts the note into voice/2025/03/14, and the
  // whole file name becomes its source_file.
  EXPECT_EQ(post(port, "/voice-memos/watch/stop"), nlohmann::json({{"ok", true}}));
  auto end = progress.wait_for(stopped, 90s, *heard);
  ASSERT_TRUE(end) << daemon.err();
  const auto& done = progress.events[*end].payload;
  const std::string text = done["text"];
  EXPECT_FALSE(text.empty());
  ASSERT_TRUE(done["asset_path"].is_string()) << done << daemon.err();
  const fs::path note = done["asset_path"].get<std::string>();
  EXPECT_EQ(note.parent_path(), identity_dir / "voice/2025/03/14");
  EXPECT_EQ(test::read_file(live_voice_note::live_transcript_path(note)), text);
  auto fm = frontmatter::parse_asset_frontmatter(test::read_file(note));
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->voice_source, VoiceSource::AppleVoiceMemos);
  EXPECT_EQ(fm->source_file, "20250314 101500-7F3A.m4a");
  // Searches from `heard` and not from the stop event, because the timeline event may arrive
  // before or after the stop.
  ASSERT_TRUE(progress.wait_for([](const test::Event& e) { return e.name == "timeline-updated"; }, 10s, *heard));
}

}  // namespace
}  // namespace qm
