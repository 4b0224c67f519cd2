// The speech engine's readiness against the sidecar stand-in: GPU first, the
// CPU fallback and its timed GPU retry, the configuration's flags, a dead
// sidecar, and starts that fail.

#include "integrations/speech_engine.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "integrations/speech_sidecar.hpp"
#include "raw_http_server.hpp"
#include "speech_sidecar_fixture.hpp"
#include "support/log_capture.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::any_line_contains;

class SpeechEngineTest : public test::SpeechSidecarTest {
 protected:
  // Reads the process under the slot's mutex and gives -1 when there is none. Tests compare the
  // numbers from before and after a call to see whether the sidecar was kept or replaced.
  pid_t sidecar_pid(speech_engine::Engine& s) {
    std::lock_guard lock(s.sidecar_slot->mutex);
    return s.sidecar_slot->process ? s.sidecar_slot->process->pid() : -1;
  }
};

TEST_F(SpeechEngineTest, HealthySidecarOnTheGpuIsReusedWithoutTraffic) {
  auto engine = this->engine();
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  EXPECT_EQ(speech_engine::backend_kind(*engine), WhisperBackend::Vulkan);
  const pid_t first = sidecar_pid(*engine);
  // The capture starts after the first call, so the line expected below can only come from the
  // second one.
  test::LogCapture log("speech_engine");
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  EXPECT_EQ(sidecar_pid(*engine), first);
  EXPECT_TRUE(any_line_contains(log.lines(), "info Vocari process already initialized and alive"));
  EXPECT_TRUE(speech_engine::sidecar_alive(*engine));
}

TEST_F(SpeechEngineTest, GpuLoadFailureFallsBackToTheCpuAndRetriesTheGpuLater) {
  // Only loads on the GPU fail, so the same model still loads on the CPU.
  script(R"({"load_fails_on_gpu": true})");
  auto settings = this->settings();
  // The interval is counted from the GPU attempt, which lies before the CPU
  // load; a loaded machine can take a couple of seconds for that load, so the
  // interval leaves room for it and the wait below counts from the load's end.
  settings.gpu_retry_interval = 4000ms;
  auto engine = speech_engine::create_engine("test", model_file(), settings);
  // The GPU attempt lies between these two instants.
  const auto asked_at = std::chrono::steady_clock::now();
  {
    test::LogCapture log("speech_engine");
    ASSERT_TRUE(speech_engine::ensure_ready(*engine));
    EXPECT_TRUE(any_line_contains(log.lines(), "Retrying without GPU..."));
  }
  auto loaded_at = std::chrono::steady_clock::now();
  EXPECT_EQ(speech_engine::backend_kind(*engine), WhisperBackend::CpuFallback);
  pid_t cpu = sidecar_pid(*engine);

  // Within the retry interval the CPU sidecar stays. A machine so busy that
  // the interval has passed by the end of the call cannot show it: there the
  // sidecar was recycled and the interval starts again.
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  // asked_at lies before the GPU attempt. If less than the interval has passed since then, it
  // cannot have run out during the call either, and the sidecar must be the same one.
  if (std::chrono::steady_clock::now() < asked_at + settings.gpu_retry_interval) {
    EXPECT_EQ(sidecar_pid(*engine), cpu);
  } else {
    cpu = sidecar_pid(*engine);
    loaded_at = std::chrono::steady_clock::now();
  }

  // The load ended after the GPU attempt, so counting from its end plus 100 ms is sure to lie past
  // the interval.
  std::this_thread::sleep_until(loaded_at + settings.gpu_retry_interval + 100ms);
  {
    // A transcription in flight defers the retry.
    std::lock_guard transcribing(*engine->transcription_lock);
    // This thread holds the transcription lock itself, so the call must return without waiting for
    // it; a call that waited would hang here.
    ASSERT_TRUE(speech_engine::ensure_ready(*engine));
    EXPECT_EQ(sidecar_pid(*engine), cpu);
  }
  // The lock is free again and the interval is still over, so this call does what the one before
  // had to put off.
  test::LogCapture log("speech_engine");
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  const pid_t retried = sidecar_pid(*engine);
  EXPECT_NE(retried, cpu);
  EXPECT_TRUE(
      any_line_contains(log.lines(), "Vocari is running on the CPU fallback (last GPU attempt: "));
  EXPECT_TRUE(any_line_contains(log.lines(), "s ago); recycling it to retry Metal"));
  // The GPU still fails here, so the new sidecar is on the CPU again.
  EXPECT_EQ(speech_engine::backend_kind(*engine), WhisperBackend::CpuFallback);
  // Signal 0 sends nothing and only asks whether the process exists. A child that ended but was
  // not waited for would still answer, so this also shows that the old sidecar was collected.
  EXPECT_NE(::kill(cpu, 0), 0) << "the recycled sidecar is gone";
}

TEST_F(SpeechEngineTest, ConfigurationFlagsChooseTheBackend) {
  // An empty backend means that no sidecar may be left after the call, and an empty error_start
  // means that the call must succeed.
  struct Case {
    std::string name;
    bool cpu_only, gpu_only;
    bool gpu_fails;
    std::optional<WhisperBackend> backend;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"CPU only never tries the GPU", true, false, true, WhisperBackend::CpuByConfig, ""},
      {"both flags: CPU only wins", true, true, true, WhisperBackend::CpuByConfig, ""},
      {"GPU only fails when the GPU load fails", false, true, true, std::nullopt,
       "GPU-only transcription is enabled but vocari failed to load the model with GPU: Vocari load_model failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.gpu_fails ? R"({"load_fails_on_gpu": true})" : "{}");
    // The flags are set before the engine is made and asked, since the first ensure_ready is what
    // picks the backend.
    configure([&](AppConfig& config) {
      config.cpu_only_transcription = c.cpu_only;
      config.gpu_only_transcription = c.gpu_only;
    });
    auto engine = this->engine();
    auto ready = speech_engine::ensure_ready(*engine);
    EXPECT_EQ(speech_engine::backend_kind(*engine), c.backend);
    if (c.error_start.empty()) {
      EXPECT_TRUE(ready) << ready.error().display();
    } else {
      ASSERT_FALSE(ready);
      EXPECT_TRUE(ready.error().display().starts_with(c.error_start)) << ready.error().display();
      EXPECT_TRUE(ready.error().display().ends_with(
          ". Disable 'GPU-only transcription' in Settings to allow CPU fallback."));
      EXPECT_FALSE(speech_engine::sidecar_alive(*engine));
    }
  }
}

TEST_F(SpeechEngineTest, CpuOnlyTurnedOffRecyclesTheSidecarAtOnce) {
  configure([](AppConfig& c) { c.cpu_only_transcription = true; });
  auto engine = this->engine();
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  const pid_t cpu = sidecar_pid(*engine);
  configure([](AppConfig& c) { c.cpu_only_transcription = false; });
  // Same process, new answer: the kind is worked out with the current configuration. Once the flag
  // is off, a sidecar on the CPU counts as a fallback and no longer as the configured choice.
  EXPECT_EQ(speech_engine::backend_kind(*engine), WhisperBackend::CpuFallback);
  test::LogCapture log("speech_engine");
  // No retry interval has to pass here, because the GPU has not been tried before, as the log line
  // below says.
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  EXPECT_NE(sidecar_pid(*engine), cpu);
  EXPECT_TRUE(any_line_contains(log.lines(), "(last GPU attempt: never in this process)"));
  EXPECT_EQ(speech_engine::backend_kind(*engine), WhisperBackend::Vulkan);
}

TEST_F(SpeechEngineTest, DeadSidecarIsNoticedAndReplacedInTheSameRun) {
  auto engine = this->engine();
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  const pid_t first = sidecar_pid(*engine);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The kill takes effect some time after the call returns, so the test looks up to 100 times, 10
  // ms apart, before it insists.
  for (int i = 0; i < 100 && speech_engine::sidecar_alive(*engine); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(speech_engine::sidecar_alive(*engine));
  test::LogCapture log("speech_engine");
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  // One call both notices the death and starts the successor, so a caller does not have to ask
  // twice.
  EXPECT_NE(sidecar_pid(*engine), first);
  EXPECT_TRUE(any_line_contains(
      log.lines(),
      "warning Vocari process was initialized but is no longer alive, reinitializing..."));

  // A reset also clears the backend, so the engine then looks as it did before its first start.
  speech_engine::reset_sidecar(*engine);
  EXPECT_FALSE(speech_engine::sidecar_alive(*engine));
  EXPECT_EQ(speech_engine::backend_kind(*engine), std::nullopt);
}

TEST_F(SpeechEngineTest, FailedStartsLeaveNoSidecarBehind) {
  // In spite of its name, error_end is looked for anywhere in the text, because more may follow
  // it, such as what comes after "while loading ".
  struct Case {
    std::string name;
    std::string script;
    std::string error_start;
    std::string error_end;
  };
  // The cases fail at two stages: the first after the ready line, while the model loads, and the
  // others at the ready line itself. 70000 is refused because a port number ends at 65535.
  const std::vector<Case> cases = {
      {"death during the model load", R"({"die_on_load": true})",
       "Failed to load model even without GPU: Vocari process died during model loading",
       "vocari stderr: vocari: fatal error while loading "},
      {"exit before the ready line",
       R"({"exit_before_ready": 3, "stderr_before_ready": "no audio device"})",
       "Failed to parse vocari ready signal: ", "\n\nvocari stderr: no audio device"},
      {"a port out of range", R"({"ready_line": "{\"status\":\"ready\",\"port\":70000}"})",
       "Failed to parse vocari ready signal: ", ""},
      {"no port", R"({"ready_line": "{\"status\":\"ready\"}"})",
       "Failed to parse vocari ready signal: missing field `port`", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    auto engine = this->engine();
    auto ready = speech_engine::ensure_ready(*engine);
    ASSERT_FALSE(ready);
    const std::string text = ready.error().display();
    EXPECT_TRUE(text.starts_with(c.error_start)) << text;
    if (!c.error_end.empty()) {
      EXPECT_NE(text.find(c.error_end), std::string::npos) << text;
    }
    // Whatever the stage, a failed start must not leave a process that a later call would take for
    // a usable one.
    EXPECT_FALSE(speech_engine::sidecar_alive(*engine));
  }
}

TEST_F(SpeechEngineTest, ReadyLineWithFurtherKeysIsAccepted) {
  // Only the port matters in the ready line: the status may be any word and the further key is
  // ignored. Port 5 is taken as reported.
  script(R"({"ready_line": "{\"status\":\"anything\",\"port\":5,\"gpu\":\"none\"}"})");
  speech_sidecar::SpawnOptions options;
  options.ready_timeout = 20s;
  auto process = speech_sidecar::spawn(QM_SPEECH_SIDECAR_BIN, options);
  ASSERT_TRUE(process) << process.error().display();
  EXPECT_EQ((*process)->port(), 5);
  EXPECT_EQ(speech_sidecar::base_url(**process), "http://127.0.0.1:5");
  EXPECT_TRUE(speech_sidecar::is_running(**process));
  speech_sidecar::kill_process(**process);
  EXPECT_FALSE(speech_sidecar::is_running(**process));
  // Stopping twice has to be harmless, because a caller may not know that the sidecar has already
  // ended.
  speech_sidecar::kill_process(**process);  // an ended sidecar is fine
}

TEST_F(SpeechEngineTest, AnEngineWithoutAModelPathDownloadsTheModelFirst) {
  // With the file gone, the model can only come from the local server below.
  fs::remove(model_file());
  test::RawHttpServer server(
      [](const std::string&) { return test::simple_reply(200, "OK", "model bytes"); });
  configure([&](AppConfig& c) { c.whisper_model_base_url = server.url("/m/"); });
  // The empty path leaves the choice to the engine, which stores the place it picked in
  // model_path. It must be the file that was just removed.
  auto engine = speech_engine::create_engine("test", "", settings());
  ASSERT_TRUE(speech_engine::ensure_ready(*engine));
  EXPECT_EQ(*engine->model_path, model_file());
  EXPECT_EQ(test::read_file(model_file()), "model bytes");
  // One request is enough for the download, with no separate question beforehand.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(speech_engine::sidecar_alive(*engine));
}

TEST_F(SpeechEngineTest, SidecarEndsWhenItsParentDiesWithoutStoppingIt) {
  // The parent here is a shell that leaves, as a killed daemon would, once
  // the sidecar has told it is ready (it knows its parent by then).
  const auto ready_file = root() / "ready";
  process::RunOptions options;
  options.time_limit = 120s;
  // The shell gets the program as $0 and the ready file as $1. It starts the sidecar in the
  // background, prints its process number and leaves once the ready file is no longer empty.
  auto started = process::run(
      "/bin/sh",
      {"-c",
       "\"$0\" serve --port 0 >\"$1\" 2>/dev/null & echo $!; "
       "while [ ! -s \"$1\" ]; do sleep 0.05; done",
       QM_SPEECH_SIDECAR_BIN, ready_file.string()},
      options);
  ASSERT_TRUE(started && started->status.success());
  // The first output line is the number the shell printed for its background process.
  const std::string pid = started->stdout_text.substr(0, started->stdout_text.find('\n'));
  auto gone = [&] {
    auto stat = test::read_file("/proc/" + pid + "/stat");
    // The state letter follows the program name, which stands in parentheses and may contain a
    // parenthesis itself, hence the search from the end. Z marks a process that has ended but was
    // not collected by its new parent, and it counts as gone.
    auto state_at = stat.rfind(") ");
    return stat.empty() || (state_at != std::string::npos && stat[state_at + 2] == 'Z');
  };
  // The end comes from the sidecar itself and not from a signal sent here, so the test polls for
  // up to 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone()) << "sidecar " << pid << " outlived its parent";
}

TEST_F(SpeechEngineTest, MissingSidecarAndModelAreReportedPlainly) {
  auto settings = this->settings();
  settings.sidecar_program.reset();  // look beside this test program, where it is not
  auto engine = speech_engine::create_engine("test", model_file(), settings);
  auto ready = speech_engine::ensure_ready(*engine);
  ASSERT_FALSE(ready);
  EXPECT_TRUE(
      ready.error().display().starts_with("Bundled vocari not found beside the executable in "));

  EXPECT_EQ(speech_engine::describe_last_gpu_attempt(std::nullopt), "never in this process");
  // 611.6 seconds are rounded to 612, not cut to 611.
  EXPECT_EQ(speech_engine::describe_last_gpu_attempt(std::chrono::milliseconds(611'600)),
            "612s ago");
}

}  // namespace
}  // namespace qm
