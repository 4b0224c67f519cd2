// The transcribe command's own logic: how it reads the daemon's progress
// stream for its note, and the options it refuses before anything else runs.
// The whole command runs end to end in transcribe_end_to_end_test.cpp.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/transcribe_command.hpp"

namespace qm::transcribe_command {
namespace {

using State = ProgressFollower::State;

std::string event_block(const std::string& payload,
                        const std::string& event = "asset-status-updated") {
  return "event: " + event + "\ndata: {\"event\":\"" + event + "\",\"payload\":" + payload +
         "}\n\n";
}

std::string progress(double percent, const std::string& file = "/v/n.md") {
  return event_block(R"({"file_path":")" + file + R"(","audio_status":"processing",)" +
                     R"("progress_percent":)" + std::to_string(percent) + "}");
}

TEST(ProgressFollowerTest, ShowsOnlyItsNotesProgressAndStopsAtDone) {
  ProgressFollower follower("/v/n.md");
  std::ostringstream err;
  const std::vector<std::string> chunks = {
      ": ping\n\n",
      progress(50, "/v/other.md"),
      "data: not json\n\n",
      event_block(R"({"file_path":"/v/n.md","detail":"x"})", "registry-updated"),
      "event: asset-status-updated\n\n",
      event_block(
          R"({"file_path":"/v/n.md","audio_status":"processing","detail":"loading_model"})"),
      // One event cut in two chunks; two events in one chunk.
      progress(0.0).substr(0, 30),
      progress(0.0).substr(30) + progress(0.4),
      progress(1.0),
      progress(1.5),
      // Lines ending in CR LF; the data split over two "data:" lines.
      "data:   {\"event\":\"asset-status-updated\",\r\ndata: \"payload\":{\"file_path\":\"/v/n.md\","
      "\"progress_percent\":42.6}}\r\n\n",
  };
  for (const auto& chunk : chunks)
    EXPECT_EQ(follower.take(chunk, err), State::Following) << chunk;
  EXPECT_EQ(err.str(),
            "  loading model\n\r  transcribing…   0%\r  transcribing…   1%\r  transcribing…  43%");

  auto done = event_block(R"({"file_path":"/v/n.md","audio_status":"done","detail":"completed"})");
  EXPECT_EQ(follower.take(done + progress(99), err), State::Done);
  EXPECT_TRUE(err.str().ends_with("  completed\n"));

  for (const char* final_word : {"failed", "notapplicable", "cancelled"}) {
    ProgressFollower failing("/v/n.md");
    EXPECT_EQ(failing.take(event_block(std::string(R"({"file_path":"/v/n.md","audio_status":")") +
                                       final_word + "\"}"),
                           err),
              State::Failed)
        << final_word;
  }
  // A payload that is not an AssetProgress is passed over.
  ProgressFollower strict("/v/n.md");
  EXPECT_EQ(strict.take(event_block(R"({"file_path":7,"audio_status":"done"})"), err),
            State::Following);
}

// A speech model the daemon downloads for the note is shown as it comes, by
// whole percents, and ends its line once complete.
TEST(ProgressFollowerTest, ShowsTheSpeechModelDownload) {
  ProgressFollower follower("/v/n.md");
  std::ostringstream err;
  auto download = [](const std::string& fields) {
    return event_block(R"({"kind":"whisper","model":"base",)" + fields + "}",
                       "model-download-progress");
  };
  for (const auto& chunk :
       {event_block(R"({"kind":"vlm","model":"v","percentage":5.0})", "model-download-progress"),
        download(R"("completed":0,"total":10,"percentage":0.0)"),
        download(R"("completed":1,"total":10,"percentage":0.4)"),
        download(R"("completed":4,"total":10,"percentage":40.0)"),
        download(R"("completed":10,"total":10,"percentage":100.0)"),
        download(R"("status":"complete","percentage":100.0)"), download(R"("percentage":"x")")})
    EXPECT_EQ(follower.take(chunk, err), State::Following) << chunk;
  EXPECT_EQ(err.str(),
            "\r  downloading the speech model base…   0%"
            "\r  downloading the speech model base…  40%"
            "\r  downloading the speech model base… 100%\n");
}

TEST(TranscribeCommandTest, OptionsOnlyTheInProcessRoadHonoursAreRefusedFirst) {
  struct Case {
    bool translate;
    std::string model;
    std::string option;
  };
  for (const auto& c : std::vector<Case>{{true, "large-v3", "--translate"},
                                         {true, std::string(kDefaultModel), "--translate"},
                                         {false, "large-v3", "--model"},
                                         {false, "large-v3-turbo ", "--model"}}) {
    TranscribeArgs args;
    args.input = "/nowhere/missing.wav";
    args.translate = c.translate;
    args.model = c.model;
    std::ostringstream out, err;
    auto outcome = run(args, out, err);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(
        outcome.error().display(),
        c.option +
            " only works with --text-only (transcribed here, not kept in your library). A recording imported into the app is transcribed with the app's own model, untranslated.");
    EXPECT_EQ(out.str() + err.str(), "");
  }
  // The language plays no part; a missing input ends the daemon road before
  // it looks for a daemon.
  TranscribeArgs args;
  args.input = "/nowhere/missing.wav";
  args.language = "sv";
  std::ostringstream out, err;
  auto outcome = run(args, out, err);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "Input file not found: /nowhere/missing.wav");
}

}  // namespace
}  // namespace qm::transcribe_command
