// Durations read from the containers' own headers agree with ffmpeg's; a
// recorder's unfinished WAV runs to the end of its file; anything else, or a
// header cut short, is left to ffmpeg.

#include "utils/media_duration.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/process.hpp"

namespace qm::media_duration {
namespace {
namespace fs = std::filesystem;

class MediaDurationTest : public test::TempEnvTest {
 protected:
  /// 2.5 seconds of a tone (and a picture, for a video) made by ffmpeg.
  fs::path made(const std::string& name, std::vector<std::string> codec_args, bool video = false) {
    auto out = root() / name;
    std::vector<std::string> args{"-v",    "error", "-f",
                                  "lavfi", "-i",    "sine=frequency=440:duration=2.5"};
    if (video)
      args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=black:s=32x32:d=2.5", "-shortest"});
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(out.string());
    auto run = process::run("ffmpeg", args);
    EXPECT_TRUE(run && run->status.code == 0) << name;
    return out;
  }
};

TEST_F(MediaDurationTest, HeadersAgreeWithFfmpeg) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool video = false;
  } cases[] = {
      {"a.wav", {"-ar", "16000", "-ac", "1"}},
      {"f.wav", {"-c:a", "pcm_f32le"}},
      {"a.flac", {}},
      {"a.m4a", {"-c:a", "aac"}},
      {"v.mp4", {}, true},
      {"v.mov", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = made(c.name, c.args, c.video);
    auto header = header_duration(file);
    auto probed = ffmpeg::probe_duration(file);
    ASSERT_TRUE(header);
    ASSERT_TRUE(probed);
    EXPECT_NEAR(*header, *probed, 0.05);
    EXPECT_NEAR(*header, 2.5, 0.1);
  }
}

TEST_F(MediaDurationTest, OtherFilesAndCutHeadersAreLeftToFfmpeg) {
  auto mp3 = made("a.mp3", {});
  EXPECT_EQ(header_duration(mp3), std::nullopt);
  auto probed = duration_secs(mp3);
  ASSERT_TRUE(probed);
  EXPECT_NEAR(*probed, 2.5, 0.1);

  auto m4a = test::read_file(made("b.m4a", {"-c:a", "aac", "-movflags", "+faststart"}));
  auto cut = write_file("cut.m4a", m4a.substr(0, 40));
  EXPECT_EQ(header_duration(cut), std::nullopt);
  EXPECT_EQ(header_duration(write_file("text.wav", "RIFF but not really")), std::nullopt);
  EXPECT_EQ(header_duration(root() / "missing.wav"), std::nullopt);
  EXPECT_EQ(duration_secs(root() / "missing.wav"), std::nullopt);
}

TEST_F(MediaDurationTest, AnUnfinishedWavRunsToTheEndOfItsFile) {
  auto wav = test::read_file(made("c.wav", {"-ar", "8000", "-ac", "1"}));
  // A recorder cut off before it wrote the sizes leaves the data size at 0.
  auto at = wav.find("data");
  ASSERT_NE(at, std::string::npos);
  wav.replace(at + 4, 4, std::string(4, '\0'));
  auto file = write_file("unfinished.wav", wav);
  auto secs = header_duration(file);
  ASSERT_TRUE(secs);
  EXPECT_NEAR(*secs, 2.5, 0.01);
  EXPECT_EQ(duration_secs(file), 2.5);
}

}  // namespace
}  // namespace qm::media_duration
