// The real daemon transcribes by itself: pending voice memos and a video
// written into a running daemon's vault are found, locked, transcribed by
// the speech stand-in in scripted mode, written, re-indexed and announced on
// the progress stream in order; a failed memo carries its text and POST
// /retry brings it back to the queue.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "progress_reader.hpp"
#include "models/app_config.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/process.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Event;
using test::ProgressReader;

// Each test starts a daemon process on a temporary vault and judges it from outside, through the
// notes it rewrites, its HTTP replies, its progress stream and its error output. The fixture
// writes the configuration, a model file and the script below before a daemon starts, and the
// script's path reaches the daemon through VOCARI_SCRIPT. The script maps the name of a recording
// to the events played for it, so a note's source file decides its transcript or its error. Once
// the behaviour has been seen, the daemon gets SIGTERM and the test waits for its exit.
const char* const kScript = R"({"files": {
  "hello.wav": {"events": [
    {"type": "progress", "progress": 50},
    {"type": "segment", "start": 0, "end": 1.5, "text": " Hello"},
    {"type": "segment", "start": 1.5, "end": 3, "text": " world"},
    {"type": "result", "text": ""}]},
  "echo.wav": {"events": [
    {"type": "segment", "start": 0, "end": 4, "text": " ha ha ha ha ha ha ha ha ha ha ha ha"},
    {"type": "result", "text": ""}]},
  "broken.wav": {"events": [{"type": "error", "message": "decoder exploded"}]},
  "walk.m4a": {"events": [
    {"type": "segment", "start": 0, "end": 2, "text": " A demo walk"},
    {"type": "result", "text": ""}]}
}})";

// Builds the condition that wait_for tests against incoming events. The path and the detail are
// captured by value, so the condition stays valid after the arguments are gone. The detail is read
// last because operator[] on a const JSON object needs the key to exist, which is relied on just
// for status events of this note.
std::function<bool(const Event&)> status_of(const fs::path& note, std::string detail) {
  return [note = note.string(), detail](const Event& e) {
    return e.name == "asset-status-updated" && e.payload.value("file_path", "") == note &&
           e.payload["detail"] == detail;
  };
}

// Gives the index of the first occurrence. A step that is absent yields steps.size(), which
// compares as later than any step that was found.
std::size_t position(const std::vector<std::string>& steps, std::string_view step) {
  auto it = std::find(steps.begin(), steps.end(), step);
  return it == steps.end() ? steps.size() : static_cast<std::size_t>(it - steps.begin());
}

class TranscriptionDaemonTest : public test::TempEnvTest {
 protected:
  // The base class comes first because root() and write_file need its temporary directory, and
  // configure must run before identity_dir is used.
  void SetUp() override {
    TempEnvTest::SetUp();
    configure(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    write_file(root() / "xdg-data/Corvanta/models/ggml-test.bin", "a model the stand-in ignores");
    script_file = write_file("vocari-script.json", kScript);
    fs::create_directories(identity_dir / "voice");
  }
  // The cache is dropped between writing the file and asking for the identity folder, so that the
  // folder belongs to the identity just written. A test may call this again to switch identity;
  // identity_dir then moves with it, and notes written earlier stay under the old folder.
  void configure(const Identity& identity) {
    auto config = test::transcribing_vault_config(vault(), identity);
    ASSERT_TRUE(config_service::write_config_file(config));
    config_service::invalidate_cache();
    identity_dir = registry() / *vault_paths::get_current_identity_folder();
  }
  // The configuration cache lives in the test process, so it is emptied here to keep one test's
  // vault from leaking into the next.
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  fs::path vault() const { return root() / "vault"; }
  fs::path registry() const { return vault() / "Registry"; }

  // The recording is written before the note that names it, because a running daemon may pick the
  // note up as soon as it appears. Four bytes of audio are enough, as the transcript comes from
  // the script entry for the file's name.
  fs::path memo(const std::string& name, const std::string& audio) {
    auto recording = write_file(vault() / "Media" / audio, "RIFF");
    return write_file(
        identity_dir / "voice/2024/05/01" / (name + ".md"),
        "---\nstatus: pending\nvisual_status: not_applicable\naudio_status: pending\n"
        "captured_at: 2024-05-01T10:00:00+00:00\nsource_file: " +
            recording.string() +
            "\nvoice_source: app_recorded\n---\n# Voice Memo\n\n## Transcription\n\n_Pending transcription..._\n");
  }
  // The result is dereferenced unchecked, so the note must exist and hold frontmatter that parses.
  AssetFrontmatter front(const fs::path& note) {
    return *frontmatter::parse_asset_frontmatter(test::read_file(note));
  }
  // Finds the note's entry in the daemon's own listing. A reply that is not JSON and a note that
  // is not listed both give nullopt.
  std::optional<nlohmann::json> listed(std::uint16_t port, const fs::path& note) {
    auto reply = test::http_get(port, "/transcriptions");
    auto value = codec::parse_json_value(reply.body);
    if (!value) return std::nullopt;
    for (const auto& entry : (*value)["entries"])
      if (entry.value("file_path", "") == note.string()) return entry;
    return std::nullopt;
  }

  fs::path identity_dir, script_file;
};

TEST_F(TranscriptionDaemonTest, PendingMemosAndAVideoAreTranscribedByTheRunningDaemon) {
  // Port 0 lets the system choose a free port, which is why the real one is read back from the
  // daemon.
  test::Daemon daemon(
      {"daemon", "--port", "0"},
      {{{"VOCARI_SCRIPT", script_file.string()}, {"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  // The stream is opened before any note is written, so the first picked_up event cannot be
  // missed.
  ProgressReader progress(port);
  ASSERT_EQ(progress.status(), 200);

  // This platform has no Voice Memos library: a rescan is refused at once,
  // which the MCP tools' request reads as nothing to report.
  auto rescan = test::http_call(port, test::HttpCall{"POST", "/voice-memos/rescan", {}, {}});
  // A refusal is still a 200; the caller learns from "ran":false that nothing was done.
  EXPECT_EQ(rescan.status, 200);
  EXPECT_EQ(
      rescan.body,
      R"json({"ok":true,"ran":false,"reason":"the voice watcher is not running for this vault (Voice Memos capture is off, or there is no Voice Memos folder)"})json");
  // This call takes no port, so the client has to find the running daemon by itself.
  auto asked = daemon_client::request_voice_memos_rescan();
  EXPECT_FALSE(asked.unavailable || asked.problem || asked.opened_app || asked.completed)
      << asked.unavailable.value_or("") << asked.problem.value_or("");

  // Notes that arrive while the daemon runs.
  auto hello = memo("hello", "hello.wav");
  auto echo = memo("echo", "echo.wav");
  // The script answers this recording with an error event instead of segments.
  auto broken = memo("broken", "broken.wav");
  auto video = vault() / "Media/clip.mp4";
  // Builds a real one-second clip with a 440 Hz tone and a black picture, since this note needs a
  // video with a sound track to extract. The file is finished before the note below points at it.
  auto made = process::run(
      "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi",
                 "-i", "color=c=black:s=32x32:d=1", "-shortest", video.string()});
  ASSERT_TRUE(made && made->status.code == 0);
  // With visual_status already done, the audio is the one part of this note still pending.
  auto clip = write_file(identity_dir / "media/2024/05/01/clip.md",
                         "---\nstatus: processing\nmedia_type: video\nvisual_status: done\n"
                         "audio_status: pending\ncaptured_at: 2024-05-01T09:00:00+00:00\n"
                         "source_file: " +
                             video.string() + "\n---\n");

  // The value inside done is a position in the event list, and steps_of uses it to bound the steps
  // it returns.
  auto done = progress.wait_for(status_of(hello, "completed"), 120s);
  ASSERT_TRUE(done) << daemon.err();
  auto steps = progress.steps_of(hello, *done);
  ASSERT_EQ(steps.front(), "picked_up") << ::testing::PrintToString(steps);
  EXPECT_LT(position(steps, "picked_up"), position(steps, "converting_audio"));
  EXPECT_LT(position(steps, "converting_audio"), position(steps, "transcription_started"));
  EXPECT_LT(position(steps, "transcription_started"), position(steps, "segment_1"));
  // The index is brought up to date before the last status goes out.
  EXPECT_EQ(steps.back(), "completed");
  // The second to last step must be the index update, so a client that reloads on "completed"
  // finds the new row.
  EXPECT_EQ(steps[steps.size() - 2], "timeline-updated") << ::testing::PrintToString(steps);

  auto fm = front(hello);
  EXPECT_EQ(fm.status, AssetStatus::Done);
  EXPECT_EQ(fm.audio_status, AudioStatus::Done);
  // The lock taken for the work must be gone from the note once it is done.
  EXPECT_FALSE(fm.lock);
  // The memo was written without a hash or a transcription time, so both values come from the
  // daemon.
  EXPECT_TRUE(fm.source_file_xxhash);
  EXPECT_TRUE(fm.transcribed_at);
  EXPECT_FALSE(fm.transcription_error);
  // The result event has empty text, so the words come from the segments " Hello" and " world"
  // joined as they are, leading space included. Matching the end of the file also shows that the
  // pending placeholder was replaced.
  EXPECT_TRUE(test::read_file(hello).ends_with("## Transcription\n\n Hello world"));

  // A transcript that repeats itself is kept, with its quality note.
  ASSERT_TRUE(progress.wait_for(status_of(echo, "completed"), 60s)) << daemon.err();
  fm = front(echo);
  EXPECT_EQ(fm.audio_status, AudioStatus::Done);
  // A filled transcription_error does not mean failure by itself: here it sits beside audio_status
  // Done and the partial flag. Code that looks for failures has to read audio_status.
  ASSERT_TRUE(fm.transcription_error);
  EXPECT_EQ(fm.transcription_partial, true);

  // A failure carries its text, in the note and in the index, and its last
  // event says it failed.
  ASSERT_TRUE(progress.wait_for(status_of(broken, "failed"), 60s)) << daemon.err();
  fm = front(broken);
  EXPECT_EQ(fm.audio_status, AudioStatus::Failed);
  ASSERT_TRUE(fm.transcription_error);
  // Just a part of the text is compared, which leaves room for words around the decoder's message.
  EXPECT_NE(fm.transcription_error->find("decoder exploded"), std::string::npos);

  // The video's sound track goes through ffmpeg.
  ASSERT_TRUE(progress.wait_for(status_of(clip, "completed"), 90s)) << daemon.err();
  // The script has no entry for the clip, so the test asks that the audio did not fail and that
  // the section heading was written, not for particular words.
  EXPECT_NE(front(clip).audio_status, AudioStatus::Failed) << test::read_file(clip);
  EXPECT_NE(test::read_file(clip).find("# Audio/Video Transcription"), std::string::npos);

  auto entry = listed(port, hello);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["audio_status"], "done");
  // The listing gives the text without the leading space that the note keeps.
  EXPECT_EQ((*entry)["transcription"], "Hello world");
  entry = listed(port, broken);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["audio_status"], "failed");

  // Retry sets the failed memo back to pending and queues it at once.
  const auto after_failure = progress.events.size();
  // The path is pasted into the JSON unescaped, which holds as long as it has no quote or
  // backslash.
  auto retried =
      test::http_call(port, test::HttpCall{"POST",
                                           "/retry",
                                           {{"Content-Type", "application/json"}},
                                           R"({"file_path": ")" + broken.string() + R"("})"});
  ASSERT_EQ(retried.status, 200);
  EXPECT_NE(retried.body.find(R"("reset":1)"), std::string::npos) << retried.body;
  auto picked = progress.wait_for(status_of(broken, "picked_up"), 30s, after_failure);
  ASSERT_TRUE(picked) << daemon.err();
  // The search starts at the new picked_up event, so the earlier failure cannot satisfy it. The
  // script still answers with the same error, hence the second failure.
  ASSERT_TRUE(progress.wait_for(status_of(broken, "failed"), 60s, *picked)) << daemon.err();
  EXPECT_EQ(front(broken).audio_status, AudioStatus::Failed);

  daemon.signal(SIGTERM);
  // The exit is awaited before the error output is read, so that lines written during shutdown are
  // counted too.
  auto exit = daemon.wait_exit();
  ASSERT_TRUE(exit) << daemon.err();
  // One scheduler, started at start-up and never again by the supervisor.
  const auto err = daemon.err();
  std::size_t lines = 0;
  // Counts each scheduler line whatever its ending, moving one character past a hit to find the
  // next. A restart would add a second line and break the count of one.
  for (auto at = err.find("[worker] gpu_scheduler — "); at != std::string::npos;
       at = err.find("[worker] gpu_scheduler — ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_NE(err.find("  [worker] gpu_scheduler — started\n"), std::string::npos) << err;
}

// The process of this user whose command line is ffmpeg's with `arg` among
// its arguments; none before `limit`.
std::optional<pid_t> ffmpeg_with_argument(const std::string& arg, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // If /proc cannot be opened, the error code makes this an empty loop instead of an exception,
    // and the next round tries again.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      // Process directories have purely numeric names; this check also makes the later stoi valid.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string cmdline = test::read_file(entry.path() / "cmdline");
      std::vector<std::string> args;
      // The arguments are separated by NUL bytes. For "ffmpeg\0-i\0x\0" the pieces start at 0, 7
      // and 10, then at becomes 12, the size, so the closing NUL adds no empty argument.
      for (std::size_t at = 0; at < cmdline.size();) {
        auto end = cmdline.find('\0', at);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(at, end - at));
        at = end + 1;
      }
      // Kernel threads and zombies have an empty command line. Matching the end of the first
      // argument accepts both "ffmpeg" and a full path to it.
      if (args.empty() || !args[0].ends_with("ffmpeg")) continue;
      if (std::find(args.begin(), args.end(), arg) != args.end()) return std::stoi(name);
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// True once the process is gone or a zombie.
bool ended_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the last one is taken. In "123 (ffmpeg) Z" it is at index 11 and the state letter at 13.
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                         stat[close + 2] == 'Z'))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Opening a named pipe for reading blocks until a writer appears, and none does here. The ffmpeg
// process therefore cannot finish by itself, and its end has to come from the daemon's shutdown.
TEST_F(TranscriptionDaemonTest, AnFfmpegHeldByANamedPipeEndsWithTheDaemon) {
  auto pipe = vault() / "Media/stuck.mp4";
  fs::create_directories(pipe.parent_path());
  // mkfifo does not create missing directories, hence the call before it. The pipe and its note
  // are both in place before the daemon starts.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  write_file(identity_dir / "media/2024/05/01/stuck.md",
             "---\nstatus: processing\nmedia_type: video\nvisual_status: done\n"
             "audio_status: pending\ncaptured_at: 2024-05-01T09:00:00+00:00\n"
             "source_file: " +
                 pipe.string() + "\n---\n");
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"VOCARI_SCRIPT", script_file.string()}}, {}});
  ASSERT_NE(daemon.port(), 0) << daemon.err();
  // The process must be seen running before the signal goes out; otherwise its absence afterwards
  // would prove nothing.
  auto ffmpeg = ffmpeg_with_argument(pipe.string(), 90s);
  ASSERT_TRUE(ffmpeg) << daemon.err();

  daemon.signal(SIGTERM);
  ASSERT_TRUE(daemon.wait_exit()) << daemon.err();
  // The outcome is stored first so that a surviving ffmpeg can be killed before the failure is
  // reported, leaving no stuck process behind.
  const bool ended = ended_within(*ffmpeg, 10s);
  if (!ended) ::kill(*ffmpeg, SIGKILL);
  EXPECT_TRUE(ended) << daemon.err();
}

TEST_F(TranscriptionDaemonTest, ADemoIdentitysRecordingsAreSeededAndTranscribedAndRetiredPhotosGo) {
  const auto dataset = root() / "dataset";
  // Replaces the identity from SetUp and moves identity_dir to the demo identity's folder, so it
  // has to come before the retired note is written.
  configure(Identity{"demo", "Demo", "2024-01-01T00:00:00Z", true, dataset.string()});
  write_file(dataset / "generate/audio/manifests/demo.yaml",
             "- file: walk\n  datetime: 2024-03-01T08:00:00+01:00\n  title: Walk\n");
  write_file(dataset / "fixtures/vedavareviz/audio/walk.m4a", "m4a");
  // The manifest lists a beach photo alone, which leaves the retired note below without an entry.
  write_file(dataset / "generate/photos/manifests/demo.yaml",
             "- file: beach\n  era: e\n  datetime: d\n  location: {name: n, lat: 1, lon: 2}\n"
             "  camera: c\n");
  // A photo whose entry left the manifest (its identifier is that of "gone").
  auto retired = write_file(identity_dir / "photos/2024/retired.md",
                            "---\nstatus: done\nmedia_type: photo\nidentity: demo\n"
                            "photo_uuid: 9bd4fd8ae6ca7d6ce8b5c8f4c3e1ecd8\n---\n");

  test::Daemon daemon(
      {"daemon", "--port", "0"},
      {{{"VOCARI_SCRIPT", script_file.string()}, {"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  // Seeding and pruning must already be logged when the port is known, as these checks do not
  // wait.
  EXPECT_NE(daemon.err().find("Seeded 1 demo voice memos"), std::string::npos) << daemon.err();
  EXPECT_NE(daemon.err().find("Pruned 1 retired demo photos"), std::string::npos) << daemon.err();
  EXPECT_FALSE(fs::exists(retired));

  // The seeded memo is transcribed like any recording; its recording stays.
  auto walk = identity_dir / "voice/2024/03/01/walk.md";
  // This memo exists before a progress stream could be opened, so the note itself is polled
  // instead of waiting for events.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline &&
         front(walk).audio_status != AudioStatus::Done)
    std::this_thread::sleep_for(200ms);
  auto fm = front(walk);
  EXPECT_EQ(fm.audio_status, AudioStatus::Done) << test::read_file(walk);
  EXPECT_TRUE(test::read_file(walk).ends_with("## Transcription\n\n A demo walk"));
  EXPECT_TRUE(fs::exists(dataset / "fixtures/vedavareviz/audio/walk.m4a"));

  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait_exit()) << daemon.err();
}

}  // namespace
}  // namespace qm
