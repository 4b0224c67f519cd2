// ffmpeg's report readers, and the conversions run for real on a short clip
// that ffmpeg itself generates.

#include "utils/ffmpeg.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <system_error>

#include "support/test_env.hpp"
#include "utils/log_gate.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(FfmpegReport, CreationTimeIsTheFirstPlausibleTimeLine) {
  struct Case {
    std::string report;
    std::optional<std::string> time;
  };
  // An implausible time does not end the search: the year 0001 is passed over and the next line is
  // taken. Month 13 and the cut-off "20" are rejected, and with no other line left there is no
  // value.
  for (const auto& c : std::vector<Case>{
           {"  Metadata:\n    creation_time   : 2023-05-01T10:20:30.000000Z\n",
            "2023-05-01T10:20:30.000000Z"},
           {"creation_time: 0001-01-01T00:00:00Z\r\n    creation_time: 2021-02-03T04:05:06Z\r\n",
            "2021-02-03T04:05:06Z"},
           {"creation_time : 2020-13-01T00:00:00Z\n", std::nullopt},
           {"creation_time : 20\n", std::nullopt},
           {"encoder: Lavf\n", std::nullopt}}) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(ffmpeg::creation_time_in_report(c.report), c.time);
  }
}

TEST(FfmpegReport, DurationComesFromTheFirstDurationLine) {
  struct Case {
    std::string report;
    std::optional<double> secs;
  };
  // 00:01:02.50 is 60 + 2.5 = 62.5 seconds. Unlike creation times, the first Duration line is
  // final: when it says N/A, a good line after it is not used. A time without its hours part is
  // rejected.
  for (const auto& c :
       std::vector<Case>{{"  Duration: 00:01:02.50, start: 0.000000, bitrate: 256 kb/s\n", 62.5},
                         {"  Duration: 01:00:00.00, start: 0\n  Duration: 00:00:01.00\n", 3600.0},
                         {"  Duration: N/A, bitrate: N/A\n  Duration: 00:00:01.00\n", std::nullopt},
                         {"  Duration: 00:02, start: 0\n", std::nullopt},
                         {"no duration here", std::nullopt}}) {
    EXPECT_EQ(ffmpeg::duration_in_report(c.report), c.secs) << c.report;
  }
}

TEST(FfmpegReport, RmsLevelsOnePerLineThatCarriesOne) {
  // The peak level line is ignored, and a line ending in \r\n reads like the others.
  auto levels = ffmpeg::rms_levels(
      "frame:0\nlavfi.astats.Overall.RMS_level=-20.5\r\nlavfi.astats.Overall.RMS_level=-inf\n"
      "lavfi.astats.Overall.Peak_level=-3\nlavfi.astats.Overall.RMS_level=loud\n");
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(*levels[0], -20.5);
  // Silence is reported as -inf and must stay a real value, distinct from an unreadable one.
  EXPECT_TRUE(std::isinf(*levels[1]) && *levels[1] < 0);
  // "loud" is no number, yet it keeps its place as an empty entry, so the list still has one entry
  // per RMS line.
  EXPECT_FALSE(levels[2]);
}

TEST(LogGate, RepeatsOnlyWhenTheValueChanges) {
  EXPECT_TRUE(log_gate::should_log("test.key", "/a"));
  EXPECT_FALSE(log_gate::should_log("test.key", "/a"));
  EXPECT_TRUE(log_gate::should_log("test.key", "/b"));
  // The last value is remembered per key, so "/b" is new here although it was just logged under
  // test.key.
  EXPECT_TRUE(log_gate::should_log("test.other", "/b"));
}

class FfmpegRunTest : public test::TempEnvTest {
 protected:
  // A two-second clip with a picture, a tone and a creation time.
  fs::path make_clip() {
    const fs::path clip = root() / "clip.mkv";
    auto program = ffmpeg::find_ffmpeg();
    EXPECT_TRUE(program) << "ffmpeg is installed by scripts/install-deps";
    // Both generated sources run without end, so "-t 2" placed after the inputs is what limits the
    // output to two seconds.
    auto made = process::run(
        *program, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f",
                   "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-metadata",
                   "creation_time=2023-05-01T10:20:30.000000Z", "-y", clip.string()});
    EXPECT_TRUE(made && made->status.success())
        << (made ? made->stderr_text : made.error().display());
    return clip;
  }
};

TEST_F(FfmpegRunTest, ConvertsAndProbesARealClip) {
  const fs::path clip = make_clip();
  const fs::path wav = root() / "out" / "audio.wav";
  fs::create_directories(wav.parent_path());
  ASSERT_TRUE(ffmpeg::extract_audio(clip, wav));
  auto duration = ffmpeg::probe_duration(wav);
  ASSERT_TRUE(duration);
  // The tolerance allows for the audio not being cut at exactly two seconds.
  EXPECT_NEAR(*duration, 2.0, 0.1);
  EXPECT_EQ(ffmpeg::media_creation_time(clip), "2023-05-01T10:20:30.000000Z");

  const fs::path frame = root() / "out" / "frame.jpg";
  ASSERT_TRUE(ffmpeg::extract_frame(clip, frame));
  // FF D8 are the two bytes that open every JPEG file.
  EXPECT_EQ(test::read_file(frame).substr(0, 2), "\xFF\xD8");
  auto thumb = ffmpeg::thumbnail(clip);
  ASSERT_TRUE(thumb) << thumb.error().display();
  EXPECT_EQ(thumb->substr(0, 2), "\xFF\xD8");

  // The output from the successful run still exists, but the missing input must make the call fail
  // all the same.
  auto broken = ffmpeg::extract_audio(root() / "missing.mkv", wav);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("ffmpeg audio extraction failed: "));
  EXPECT_EQ(ffmpeg::probe_duration(root() / "missing.mkv"), std::nullopt);
}

TEST_F(FfmpegRunTest, AVideoThatIsANamedPipeIsGivenUpAtTheLimit) {
  // ffmpeg blocks opening a pipe that nobody writes to.
  const fs::path pipe = root() / "video.mp4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto begin = std::chrono::steady_clock::now();
  auto stuck = ffmpeg::extract_audio(pipe, root() / "audio.wav", std::chrono::seconds(1));
  // The bound is far above the one-second limit to allow for a slow machine; it just has to show
  // that the call did not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message(),
            "ffmpeg audio extraction exceeded 1s for " + pipe.string());
  // The cause lets callers tell a timeout from a clip that ffmpeg could not convert.
  EXPECT_EQ(stuck.error().cause(), std::make_error_code(std::errc::timed_out));
  // Giving up must also end the ffmpeg process, not leave it blocked on the pipe.
  EXPECT_EQ(process::running_children(), 0u);
}

TEST_F(FfmpegRunTest, PathsThatAreNotTextAreRefusedBeforeFfmpegStarts) {
  const fs::path bad = root() / "bad\xff.mkv";
  auto refused = ffmpeg::extract_audio(bad, root() / "a.wav");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid video path");
  // clip.mkv was not created in this test, so getting the output path error shows that the path is
  // checked before the input is opened.
  auto out = ffmpeg::extract_frame(root() / "clip.mkv", root() / "bad\xff.jpg");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Invalid output path");
  // This call has no error to return, so a path that is not text gives no value.
  EXPECT_EQ(ffmpeg::media_creation_time(bad), std::nullopt);
}

TEST_F(FfmpegRunTest, UnreadableJpegFallsBackToItsOwnBytesUpTo4MiB) {
  // Starts like a JPEG but continues with filler, so it cannot be decoded. It is 1002 bytes long,
  // well below the limit.
  const std::string small = std::string("\xFF\xD8", 2) + std::string(1000, 'x');
  auto fallback = ffmpeg::thumbnail(write_file("broken.jpg", small));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, small);
  // One byte over the limit: 4 * 1024 * 1024 + 1 = 4194305 bytes. The caller then gets ffmpeg's
  // failure instead of the file's bytes.
  auto too_big = ffmpeg::thumbnail(write_file("huge.jpeg", std::string(4 * 1024 * 1024 + 1, 'x')));
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().display().starts_with("ffmpeg could not read "));
  // The same bytes under a .png name fail, so the fallback goes by the file name and not by the
  // opening bytes.
  auto not_jpeg = ffmpeg::thumbnail(write_file("broken.png", small));
  EXPECT_FALSE(not_jpeg);
}

}  // namespace
}  // namespace qm
