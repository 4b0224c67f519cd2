// `quillmere_daemon transcribe` end to end, with the speech sidecar stand-in in
// scripted mode: in process with --text-only; through a daemon it starts
// itself when none serves the vault; through a daemon that already runs,
// including a file imported before and a transcription that fails; a speech
// model the daemon downloads first, or cannot; a vault whose daemon would not
// transcribe the recording.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "../daemon/daemon_process.hpp"
#include "../integrations/raw_http_server.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_discovery.hpp"
#include "records/daemon_status.hpp"
#include "services/media/transcription_stats.hpp"
#include "support/free_port.hpp"
#include "support/sound_bytes.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"
#include "utils/http_client.hpp"
#include "utils/process.hpp"
#include "utils/xxhash.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2024-03-01T23:30:05Z: the modification time of the recordings, which
// names their copies in the vault.
constexpr std::int64_t kRecordedAt = 1709335805;

// Runs the real daemon binary as a child process and checks its exit code, stdout, stderr and the
// files it leaves. Each test first puts a configuration and, where needed, a model file in place,
// then calls recording(), which writes the sound file and the script the speech sidecar answers
// from, and only then transcribe(). The order matters, because the child processes read the
// configuration and the script from disk and see nothing that is changed only in memory. A daemon
// that a command starts outlives that command, so TearDown finds it through its port and stops it.
class TranscribeEndToEndTest : public test::TempEnvTest {
 protected:
  // The base class must set up first, because root() and the configuration path belong to its
  // temporary environment. Tests that need a download remove the model file written here.
  void SetUp() override {
    TempEnvTest::SetUp();
    configure([](AppConfig&) {});
    write_file(model_file(), "a model the stand-in ignores");
  }
  /// The test vault's configuration, with a change.
  void configure(const std::function<void(AppConfig&)>& change) {
    // Each call starts again from the standard test configuration, so changes from an earlier call
    // do not add up. The cache is dropped after the write so that this process also reads the new
    // file.
    auto config = test::transcribing_vault_config(root() / "vault");
    change(config);
    ASSERT_TRUE(config_service::write_config_file(config));
    config_service::invalidate_cache();
  }
  fs::path model_file() const { return root() / "xdg-data/Corvanta/models/ggml-test.bin"; }
  void TearDown() override {
    // The daemon has to go before the base class takes down the environment it was started in, or
    // it would keep working on a vault that is being removed.
    stop_started_daemon();
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  /// A recording whose copy in the vault the stand-in answers with these
  /// segments (or with an error), and the stand-in's script for it.
  fs::path recording(const std::string& name, const std::string& seed, const std::string& events) {
    // The seed decides the bytes and so the hash. As every recording gets the same modification
    // time, the hash part is what keeps the names of their copies in the vault apart.
    auto path = write_file(name, test::sound_bytes(seed));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(kRecordedAt))));
    // The name is built from the modification time in UTC and the first eight hex digits of the
    // content hash: 1709335805 gives import-20240301-233005-, then the digits and .wav. It has to
    // match the name the daemon gives the copy, or the script has no entry for it.
    auto copy = "import-20240301-233005-" + xxhash::file_hex(path).value().substr(0, 8) + ".wav";
    // The events are stored under both names because --text-only hands the sidecar the original
    // file, while the daemon hands it the copy in the vault. They must be the text of a JSON
    // array, since parse throws on anything malformed.
    for (const auto& file : {name, copy})
      script_[file] = nlohmann::json::parse(R"({"events": )" + events + "}");
    // script_ keeps the entries of earlier recordings and the whole file is written again, so a
    // second call adds to the first instead of replacing it.
    write_file("vocari-script.json", codec::write_json_value({{"files", script_}}));
    return path;
  }
  // A daemon started by the command is meant to get these settings too, which is how the script
  // reaches a sidecar that the test never starts itself.
  process::Environment env() const {
    return {{{"VOCARI_SCRIPT", (root() / "vocari-script.json").string()},
             {"QM_WATCH_INTERVAL_MS", "300"},
             {"QM_LOG", "warn"}},
            {}};
  }
  process::Output transcribe(std::vector<std::string> args) {
    args.insert(args.begin(), "transcribe");
    process::RunOptions options;
    options.env = env();
    // The limit covers starting a daemon, loading or downloading a model and the transcription
    // itself, so a hang ends as a test failure.
    options.time_limit = 240s;
    auto ran = process::run(QM_DAEMON_BIN, args, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().display());
    // When the process could not be run, the failure is already recorded above and the caller goes
    // on with an empty Output instead of reading through an error.
    return ran ? *ran : process::Output{};
  }
  /// Stops a daemon that a command started in the background, if any.
  void stop_started_daemon() {
    // No known port means no daemon to stop, which is the normal case after --text-only runs and
    // refused recordings.
    auto port = daemon_discovery::read_daemon_port();
    if (!port) return;
    http_client::Request request;
    request.url = fmt::format("http://127.0.0.1:{}/status", *port);
    request.options.total_timeout = 5s;
    auto answer = http_client::send(request);
    if (!answer) return;
    auto status = codec::from_json<DaemonStatus>(answer->body);
    // A pid of 0 would make kill() signal the whole process group, test included, and the test's
    // own pid would end the test run. Both are ruled out before any signal is sent.
    if (!status || status->pid == 0 || status->pid == static_cast<std::uint32_t>(::getpid()))
      return;
    ::kill(static_cast<pid_t>(status->pid), SIGTERM);
    // Signal 0 delivers nothing and only asks whether the process still exists. The daemon was
    // started by the command and is not a child of this process, so it is polled instead of waited
    // for, up to 300 times 100 ms, or 30 seconds.
    for (int i = 0; i < 300 && ::kill(static_cast<pid_t>(status->pid), 0) == 0; ++i)
      std::this_thread::sleep_for(100ms);
  }

  nlohmann::json script_ = nlohmann::json::object();
};

// The leading spaces in the segments matter: --text-only prints the joined text as " Hello world",
// while the daemon's transcript comes out as "Hello world". The progress event is the source of
// the 50% that a later test looks for.
const char* const kHelloWorld = R"([
  {"type": "progress", "progress": 50},
  {"type": "segment", "start": 0, "end": 1.5, "text": " Hello"},
  {"type": "segment", "start": 1.5, "end": 3, "text": " world"},
  {"type": "result", "text": ""}])";

TEST_F(TranscribeEndToEndTest, TextOnlyRunsTheEngineHereAndKeepsNothing) {
  auto hello = recording("hello.wav", "RIFF hello", kHelloWorld);
  auto printed = transcribe({"--text-only", "-m", "test", hello.string()});
  EXPECT_EQ(printed.status.code, 0) << printed.stderr_text;
  // Only the transcript may reach stdout, so that it can be piped; the settings and progress
  // messages are checked on stderr. Stdout ends with one more newline than the file that -o writes
  // below.
  EXPECT_EQ(printed.stdout_text, "Transcription:\n Hello world\n\n") << printed.stderr_text;
  EXPECT_TRUE(printed.stderr_text.starts_with(fmt::format(
      "Transcribing: {}\nLanguage: auto\nTranslate: false\nModel: test\n", hello.string())))
      << printed.stderr_text;
  for (const char* line : {"Initializing transcription service...\n",
                           "Model loaded successfully!\nTranscribing...\n\n",
                           "\n---\nTranscription complete!\nDetected language: "})
    EXPECT_NE(printed.stderr_text.find(line), std::string::npos) << printed.stderr_text;

  auto saved = transcribe(
      {"--text-only", "-m", "test", "-o", (root() / "out.txt").string(), hello.string()});
  EXPECT_EQ(saved.status.code, 0) << saved.stderr_text;
  EXPECT_EQ(saved.stdout_text, "");
  EXPECT_EQ(test::read_file(root() / "out.txt"), "Transcription:\n Hello world\n");
  EXPECT_NE(saved.stderr_text.find("Saved to: " + (root() / "out.txt").string() + "\n"),
            std::string::npos);
  // A missing Media folder shows that neither run imported the recording into the vault.
  EXPECT_FALSE(fs::exists(root() / "vault/Media"));
  // Both runs are counted in the transcription statistics.
  auto stats = test::read_file(transcription_stats::stats_path());
  // Each run adds one line, so two newlines stand for two runs. The count is taken before the
  // failing run below.
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 2) << stats;

  auto missing = transcribe({"--text-only", (root() / "missing.wav").string()});
  EXPECT_EQ(missing.status.code, 1);
  // The whole of stderr is compared, which also proves that the missing file is reported before
  // the engine is initialized. Without -m the default model name is shown.
  EXPECT_EQ(missing.stderr_text,
            fmt::format("Transcribing: {0}\nLanguage: auto\nTranslate: false\nModel: "
                        "large-v3-turbo\nError: Input file not found: {0}\n",
                        (root() / "missing.wav").string()));
}

TEST_F(TranscribeEndToEndTest, WithoutADaemonOneIsStartedAndTheTranscriptPrinted) {
  auto hello = recording("talk.wav", "RIFF talk", kHelloWorld);
  auto printed = transcribe({hello.string()});
  EXPECT_EQ(printed.status.code, 0) << printed.stderr_text;
  EXPECT_EQ(printed.stdout_text, "Hello world\n") << printed.stderr_text;
  const auto& err = printed.stderr_text;
  // The command has already ended here, so a readable port shows that the daemon was left running.
  // The assertion must be fatal because the port is dereferenced below.
  auto port = daemon_discovery::read_daemon_port();
  ASSERT_TRUE(port);
  // Each line is searched for on its own, so their order is not checked. The carriage return
  // belongs to the progress text, which is redrawn in place on one terminal line.
  for (const auto& line :
       {fmt::format("Transcribing: {}\n", hello.string()),
        fmt::format("Started a background daemon (http://127.0.0.1:{}).\n", *port),
        std::string("Imported into the library; transcribing…\n"),
        std::string("\r  transcribing…  50%")})
    EXPECT_NE(err.find(line), std::string::npos) << line << " in:\n" << err;
}

TEST_F(TranscribeEndToEndTest, ARunningDaemonIsUsedAndAFileImportedBeforeIsReadBack) {
  // The stand-in reads its script when the daemon first starts it.
  auto hello = recording("memo.wav", "RIFF memo", kHelloWorld);
  auto broken = recording("broken.wav", "RIFF broken",
                          R"([{"type": "error", "message": "decoder exploded"}])");
  // Port 0 lets the system choose a free port, so the real number has to be asked for before it
  // can be compared with what the command prints.
  test::Daemon daemon({"daemon", "--port", "0"}, env());
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  auto out = root() / "memo.txt";
  auto printed = transcribe({"-o", out.string(), "-l", "en", hello.string()});
  EXPECT_EQ(printed.status.code, 0) << printed.stderr_text << daemon.err();
  EXPECT_EQ(printed.stdout_text, "");
  // Unlike --text-only, the daemon path writes the bare transcript without the "Transcription:"
  // heading.
  EXPECT_EQ(test::read_file(out), "Hello world\n");
  EXPECT_NE(printed.stderr_text.find(
                fmt::format("Using the running daemon (http://127.0.0.1:{}).\n", port)),
            std::string::npos)
      << printed.stderr_text;
  EXPECT_NE(printed.stderr_text.find("Saved transcript to: " + out.string() + "\n"),
            std::string::npos);

  // The same file is given again without -o, so the stored transcript must come back on stdout,
  // with a note that it was not transcribed anew.
  auto again = transcribe({hello.string()});
  EXPECT_EQ(again.status.code, 0) << again.stderr_text;
  EXPECT_EQ(again.stdout_text, "Hello world\n");
  EXPECT_NE(again.stderr_text.find("Already imported: "), std::string::npos) << again.stderr_text;
  EXPECT_NE(again.stderr_text.find("Use `force-retranscribe` to redo it.\n"), std::string::npos);

  auto failed = transcribe({broken.string()});
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_NE(failed.stderr_text.find("Error: Transcription failed: "), std::string::npos)
      << failed.stderr_text;
  // The sidecar's own message has to travel through the daemon to the command's stderr, not just a
  // general failure.
  EXPECT_NE(failed.stderr_text.find("decoder exploded"), std::string::npos) << failed.stderr_text;
}

TEST_F(TranscribeEndToEndTest, AMissingSpeechModelIsDownloadedFirstWithItsProgressShown) {
  fs::remove(model_file());
  // The server's handler holds a reference to this string, so the string is declared first and
  // therefore destroyed after the server.
  const std::string model(3 * 1024 * 1024, 'm');
  test::RawHttpServer server(
      [&](const std::string&) { return test::simple_reply(200, "OK", model); });
  configure([&](AppConfig& c) { c.whisper_model_base_url = server.url("/models"); });
  auto hello = recording("fetched.wav", "RIFF fetched", kHelloWorld);
  auto printed = transcribe({hello.string()});
  EXPECT_EQ(printed.status.code, 0) << printed.stderr_text;
  EXPECT_EQ(printed.stdout_text, "Hello world\n") << printed.stderr_text;
  // The final 100% ends with a newline, so later progress text cannot overwrite it.
  EXPECT_NE(printed.stderr_text.find("\r  downloading the speech model test… 100%\n"),
            std::string::npos)
      << printed.stderr_text;
  // The size shows that the whole body reached the model's place on disk, and the request count
  // that one fetch was enough.
  EXPECT_EQ(fs::file_size(model_file()), model.size());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TranscribeEndToEndTest, ASpeechModelThatCannotBeHadEndsTheCommandWithTheReason) {
  fs::remove(model_file());
  // Nothing listens there: every attempt is refused at once.
  configure([](AppConfig& c) {
    c.whisper_model_base_url = fmt::format("http://127.0.0.1:{}/", test::free_loopback_port());
  });
  auto hello = recording("offline.wav", "RIFF offline", kHelloWorld);
  auto printed = transcribe({hello.string()});
  EXPECT_EQ(printed.status.code, 1) << printed.stderr_text;
  EXPECT_EQ(printed.stdout_text, "");
  const auto& err = printed.stderr_text;
  EXPECT_NE(err.find("Error: Transcription failed: Failed to download model test: "),
            std::string::npos)
      << err;
  // A failure is not shown as a finished transcription.
  EXPECT_EQ(err.find("100%"), std::string::npos) << err;
  EXPECT_EQ(err.find("completed"), std::string::npos) << err;
}

TEST_F(TranscribeEndToEndTest, AVaultThatWouldNotTranscribeTheRecordingIsToldAtOnce) {
  // In each case exactly one of the two switches is off, so the reason in the message can come
  // only from that switch.
  struct Case {
    bool transcribe, capture_voice_memos;
    std::string why;
  } cases[] = {
      {false, true, "transcription is switched off in this vault's settings (\"transcribe_audio\")"},
      {true, false,
       "voice memos are not captured in this vault's settings (\"capture_voice_memos\"), and the "
       "daemon transcribes imported recordings only with them"},
  };
  auto hello = recording("ignored.wav", "RIFF ignored", kHelloWorld);
  for (const auto& c : cases) {
    configure([&](AppConfig& config) {
      config.features->transcribe_audio = c.transcribe;
      config.features->capture_voice_memos = c.capture_voice_memos;
    });
    auto printed = transcribe({hello.string()});
    EXPECT_EQ(printed.status.code, 1) << printed.stderr_text;
    // Comparing all of stderr also rules out any line about starting or using a daemon.
    EXPECT_EQ(printed.stderr_text,
              fmt::format("Transcribing: {0}\nError: The daemon will not transcribe {0}: {1}. "
                          "Switch it on in the settings, or use --text-only to transcribe it here "
                          "without importing it.\n",
                          hello.string(), c.why));
    // Nothing was imported and no daemon was started for it.
    EXPECT_FALSE(fs::exists(root() / "vault/Media")) << c.why;
    EXPECT_FALSE(daemon_discovery::read_daemon_port()) << c.why;
  }
}

}  // namespace
}  // namespace qm
