// The live watcher against real folders and the real ffmpeg: which file is
// the recording in progress, how chunks follow the offset, the duration
// probe and its size estimate, and the finished recording's search.

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include "integrations/live_watcher.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using live_watcher::LiveWatcher;

// Holds one watcher for the length of a test. `SetUp` makes it after the base class has prepared
// the environment, because `capture()` reads a path out of the watcher and the tests expect that
// path under the test's home.
class LiveWatcherTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    watcher = live_watcher::make_watcher();
  }
  // The work folder goes first, while the test environment still stands. Several tests take no
  // snapshot, and one has already called `reset`, so `remove_work_dir` has to cope with a folder
  // that is not there.
  void TearDown() override {
    live_watcher::remove_work_dir(watcher);
    TempEnvTest::TearDown();
  }
  fs::path capture() const { return watcher.capture_dir; }
  /// A tone of `seconds` as AAC in an MP4 container, made by ffmpeg.
  fs::path tone(const fs::path& path, double seconds) {
    fs::create_directories(path.parent_path());
    // `-f mp4` fixes the container whatever extension the path has, and `-y` keeps ffmpeg from
    // asking before it overwrites a file.
    auto made = process::run("ffmpeg", {"-y", "-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds),
                                        "-c:a", "aac", "-f", "mp4", path.string()});
    EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error().display());
    return path;
  }
  LiveWatcher watcher;
};

TEST_F(LiveWatcherTest, TheCaptureFolderIsUnderHome) {
  EXPECT_EQ(capture(), home() / "Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings/Capture");
  EXPECT_EQ(live_watcher::recordings_dir(watcher), capture().parent_path());
}

TEST_F(LiveWatcherTest, WhichFileIsTheRecordingInProgress) {
  // A marker value, so that "left alone" can be told apart from "cleared": the capture folder does
  // not exist yet.
  watcher.current_recording = "/kept";
  EXPECT_FALSE(live_watcher::find_active_recording(watcher));
  EXPECT_EQ(watcher.current_recording, fs::path("/kept")) << "a missing folder keeps the last find";

  // Once the folder exists, a search without a result clears the marker. The audio file lies
  // directly in the capture folder, and recordings are looked for one folder further down.
  fs::create_directories(capture());
  write_file(capture() / "plain.m4a", "a file, not a recording's folder");
  EXPECT_FALSE(live_watcher::find_active_recording(watcher));
  EXPECT_FALSE(watcher.current_recording);

  // Four near misses: a wrong type, an empty file, a name that is all stem (`fs::path` sees no
  // extension in `.wav`), and a file one level too deep.
  write_file(capture() / "U1/notes.txt", "text");
  write_file(capture() / "U1/empty.m4a", "");
  write_file(capture() / "U1/.wav", "no extension at all");
  write_file(capture() / "U1/deeper/take.m4a", "too deep");
  EXPECT_FALSE(live_watcher::find_active_recording(watcher));

  auto upper = write_file(capture() / "U1/take.M4A", "sound");
  EXPECT_EQ(live_watcher::find_active_recording(watcher), upper);
  EXPECT_EQ(watcher.current_recording, upper);

  fs::remove(upper);
  // Found by its first bytes, since `.bin` is no audio extension. The length 12 is needed because
  // the text starts with NULs, and the literal is split so that the `f` is not read as part of
  // `\x18`.
  auto container = write_file(capture() / "U1/take.bin", std::string("\0\0\0\x18" "ftypM4A ", 12));
  EXPECT_EQ(live_watcher::find_active_recording(watcher), container);

  // Leading dots and letter case do not matter; `aac` is refused although it names a sound format.
  for (auto [ext, audio] : std::vector<std::pair<std::string, bool>>{
           {"m4a", true}, {".WAV", true}, {"..qta", true}, {"webm", true}, {"aac", false}, {"", false}})
    EXPECT_EQ(live_watcher::is_audio_extension(ext), audio) << ext;
}

TEST_F(LiveWatcherTest, TextIsAppendedTrimmedWithOneSpace) {
  live_watcher::append_text(watcher, "");
  EXPECT_EQ(watcher.accumulated_text, "");
  live_watcher::append_text(watcher, "  hello there ");
  live_watcher::append_text(watcher, "   ");
  live_watcher::append_text(watcher, "again\n");
  // The blank text is trimmed to nothing but still adds its separator: "hello there", then "hello
  // there ", then "hello there  again" with two spaces.
  EXPECT_EQ(watcher.accumulated_text, "hello there  again");
}

TEST_F(LiveWatcherTest, ChunksFollowTheOffsetWithAnOverlap) {
  auto recording = tone(root() / "rec.m4a", 12.5);
  auto snapshot = live_watcher::snapshot_active_recording(watcher, recording);
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(watcher.work_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700) << "temporary audio lies in a private folder";
  auto length = live_watcher::snapshot_duration(watcher, *snapshot);
  ASSERT_TRUE(length) << length.error().display();
  EXPECT_NEAR(*length, 12.5, 0.1);

  // The last argument is the recording's whole length so far. With the offset at 0, 4.9 s is too
  // little and exactly 5.0 s is enough.
  EXPECT_FALSE(live_watcher::has_new_chunk_available(watcher, 4.9));
  auto early = live_watcher::extract_new_chunk(watcher, *snapshot, 4.9);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().display(), "Not enough audio: 4.9s available, need 5.0s");
  EXPECT_TRUE(live_watcher::has_new_chunk_available(watcher, 5.0));

  auto first = live_watcher::extract_new_chunk(watcher, *snapshot, 5.0);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->start_offset, 0.0);
  EXPECT_EQ(first->end_offset, 5.0);
  auto second = live_watcher::extract_new_chunk(watcher, *snapshot, 11.0);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->start_offset, 5.0);
  EXPECT_EQ(watcher.last_offset, 11.0);
  // The second chunk starts a second before the last cut: 4 s for 6 s.
  EXPECT_NEAR(live_watcher::snapshot_duration(watcher, second->path).value_or(0), 6.0, 0.1);
  EXPECT_NE(first->path, second->path);

  // 20.0 is 9 s past the offset, so the length check passes and the failure comes from ffmpeg
  // itself.
  auto broken = live_watcher::extract_new_chunk(watcher, root() / "missing.m4a", 20.0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "ffmpeg extraction failed");
  EXPECT_EQ(watcher.last_offset, 11.0) << "a failed cut is tried again";

  // Copied before `reset`, so the check below does not depend on what `reset` leaves in the field.
  auto dir = watcher.work_dir;
  live_watcher::reset(watcher);
  EXPECT_EQ(watcher.last_offset, 0.0);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(LiveWatcherTest, DurationFailuresAndTheSizeEstimate) {
  auto text = write_file(root() / "not-audio.m4a", "no sound in here");
  auto length = live_watcher::snapshot_duration(watcher, text);
  ASSERT_FALSE(length);
  EXPECT_EQ(length.error().display(), "Could not parse duration from ffmpeg output");
  // A configured path that does not exist falls back to the bare name, which is looked up in PATH.
  watcher.ffmpeg_path = root() / "gone/ffmpeg";
  EXPECT_EQ(live_watcher::ffmpeg_program(watcher), "ffmpeg");

  // 999 bytes are too few for an estimate; 1000 bytes give 0.1 s, a rate of 10,000 bytes a second.
  EXPECT_FALSE(live_watcher::estimate_duration_from_size(write_file(root() / "a", std::string(999, 'x'))));
  EXPECT_EQ(live_watcher::estimate_duration_from_size(write_file(root() / "b", std::string(1000, 'x'))), 0.1);
  EXPECT_FALSE(live_watcher::estimate_duration_from_size(root() / "missing"));
}

TEST_F(LiveWatcherTest, TheFinishedRecordingIsTheNewestRecentOne) {
  const fs::path recordings = live_watcher::recordings_dir(watcher);
  EXPECT_FALSE(live_watcher::find_recent_recording(watcher, 120));
  auto now = fs::file_time_type::clock::now();
  // One second older than the 120 s limit, so it does not count as recent.
  auto old = write_file(recordings / "old.m4a", "sound");
  fs::last_write_time(old, now - std::chrono::seconds(121));
  EXPECT_FALSE(live_watcher::find_recent_recording(watcher, 120));
  auto a = write_file(recordings / "a.m4a", "sound");
  auto b = write_file(recordings / "b.m4a", "sound");
  write_file(recordings / "c.txt", "not audio");
  // Times are set by hand because files written back to back could tie. `c.txt` keeps its later
  // time, so it is the extension that rules it out.
  fs::last_write_time(a, now - std::chrono::seconds(5));
  fs::last_write_time(b, now - std::chrono::seconds(2));
  auto found = live_watcher::find_recent_recording(watcher, 120);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "b.m4a");
  EXPECT_EQ(found->second, b);
}

}  // namespace
}  // namespace qm
