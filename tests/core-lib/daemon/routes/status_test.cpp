// The status record as GET /status builds it from the daemon state: derived
// flags, the speech engine's compute path, the circuit reason, the
// configuration's values and the slow-call warning.

#include <gtest/gtest.h>

#include "core-lib/daemon/state_fakes.hpp"

#include "daemon/routes/status.hpp"
#include "daemon/startup.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_status {
namespace {

using namespace std::chrono_literals;

using test::FixedQueue;

// Builds status records straight from a daemon state, without a server, and compares their fields.
// The record tests put fakes, flags or a saved configuration in place, call build_status and read
// the new record; this fake hands back a fixed speech engine state, or none. Configuration is read
// through a cache, so it must be dropped after each change on disk. Two further tests call the
// platform choice and the slow-call warning directly.
class FixedSpeech final : public SpeechEngineView {
 public:
  explicit FixedSpeech(std::optional<SpeechEngineState> engine) : engine_(engine) {}
  std::optional<SpeechEngineState> try_engine_state() override { return engine_; }

 private:
  std::optional<SpeechEngineState> engine_;
};

class StatusRecordTest : public test::TempEnvTest {
 protected:
  // Each call starts again from the defaults, so a setting from an earlier call does not carry
  // over. Without dropping the cache, the next record could still show the old configuration.
  void save(const std::function<void(AppConfig&)>& change) {
    auto config = app_config::default_app_config();
    change(config);
    ASSERT_TRUE(config_service::write_config_file(config));
    config_service::invalidate_cache();
  }

  std::shared_ptr<DaemonState> state_ = DaemonState::create();
};

TEST_F(StatusRecordTest, DispatchFlagsFollowTheQueueAndTheTranscription) {
  struct Case {
    std::optional<std::uint64_t> queued;  // none: no scheduler
    bool transcribing;
    bool idle;
  };
  // Idle needs both an empty queue and no running transcription: 0 queued while transcribing is
  // busy, and so is 1 queued without transcribing. A missing scheduler counts as 0 pending.
  for (auto [queued, transcribing, idle] : {Case{std::nullopt, false, true}, Case{0, false, true},
                                            Case{0, true, false}, Case{1, false, false}}) {
    state_->gpu_scheduler.set(queued ? std::make_shared<FixedQueue>(*queued) : nullptr);
    *state_->transcription_active = transcribing;
    auto status = build_status(*state_);
    EXPECT_EQ(status.pending_items, queued.value_or(0));
    EXPECT_EQ(status.dispatch_idle, idle);
    EXPECT_EQ(status.processing_active, !idle);
    EXPECT_EQ(status.transcription_active, transcribing);
  }
}

TEST_F(StatusRecordTest, WhisperBackendFollowsTheEngineAndTheConfiguration) {
  struct Case {
    std::optional<SpeechEngineState> engine;  // none: its lock is held elsewhere
    bool cpu_only;
    std::optional<WhisperBackend> backend;
  };
  // The GPU path depends on the platform the test is built for, so the expected value comes from
  // the function itself; GpuPathOfEachPlatform pins its results.
  const auto gpu = gpu_backend(kCurrentPlatform, sizeof(void*) == 8 && __x86_64__);
  // The engine's own state decides between CPU and GPU. The setting only tells a chosen CPU from a
  // fallback: with cpu_only on and an engine that runs on the GPU, the last case still reports the
  // GPU path.
  for (const auto& [engine, cpu_only, backend] : {
           Case{std::nullopt, false, std::nullopt},
           Case{SpeechEngineState{false, false}, false, std::nullopt},
           Case{SpeechEngineState{true, true}, false, WhisperBackend::CpuFallback},
           Case{SpeechEngineState{true, true}, true, WhisperBackend::CpuByConfig},
           Case{SpeechEngineState{true, false}, true, gpu},
       }) {
    save([&](AppConfig& c) { c.cpu_only_transcription = cpu_only; });
    state_->speech_engine.set(std::make_shared<FixedSpeech>(engine));
    auto status = build_status(*state_);
    EXPECT_EQ(status.whisper_backend, backend);
    EXPECT_EQ(status.whisper_backend_reason.has_value(), backend == WhisperBackend::CpuFallback);
    if (status.whisper_backend_reason) {
      // The exact length of the reason, so a change to its wording has to be made here too.
      EXPECT_EQ(status.whisper_backend_reason->size(), 210u);
    }
  }
  state_->speech_engine.set(nullptr);
  EXPECT_EQ(build_status(*state_).whisper_backend, std::nullopt);
}

// On macOS the answer is Metal even with the flag false; on Windows and Linux the flag chooses
// between Vulkan and a CPU build.
TEST_F(StatusRecordTest, GpuPathOfEachPlatform) {
  EXPECT_EQ(gpu_backend(Platform::MacOs, false), WhisperBackend::Metal);
  EXPECT_EQ(gpu_backend(Platform::Windows, true), WhisperBackend::Vulkan);
  EXPECT_EQ(gpu_backend(Platform::Windows, false), WhisperBackend::CpuBuild);
  EXPECT_EQ(gpu_backend(Platform::Linux, true), WhisperBackend::Vulkan);
  EXPECT_EQ(gpu_backend(Platform::Linux, false), WhisperBackend::CpuBuild);
}

TEST_F(StatusRecordTest, CircuitReasonOnlyWhileOpenAndStageAsStored) {
  // The reason is stored while the circuit is still closed, to show that the record holds it back
  // until the open flag is set.
  state_->vlm_circuit_reason.set("five failures");
  auto closed = build_status(*state_);
  EXPECT_FALSE(closed.vlm_circuit_open);
  EXPECT_EQ(closed.vlm_circuit_reason, std::nullopt);
  EXPECT_EQ(closed.startup_stage, "Starting\u2026");
  state_->vlm_circuit_open = true;
  daemon_state::set_startup_stage(*state_, std::nullopt);
  auto open = build_status(*state_);
  EXPECT_EQ(open.vlm_circuit_reason, "five failures");
  EXPECT_EQ(open.startup_stage, std::nullopt);
}

TEST_F(StatusRecordTest, ConfigurationValuesAndTheirFallbacks) {
  save([](AppConfig& c) {
    c.quillmere_path = "/v/one";
    c.agent_harness = AgentHarnessKind::Codex;
  });
  auto read = build_status(*state_);
  EXPECT_EQ(read.vault_path, "/v/one");
  EXPECT_EQ(read.agent_harness, "codex");
  // With a file that cannot be parsed, the vault path is absent, while the harness falls back to
  // claude-code rather than keep the codex read before.
  write_file(config_dir() / "config.json", "{broken");
  config_service::invalidate_cache();
  auto broken = build_status(*state_);
  EXPECT_EQ(broken.vault_path, std::nullopt);
  EXPECT_EQ(broken.agent_harness, "claude-code");
}

TEST_F(StatusRecordTest, ProcessValuesAndTheDeclinedFolder) {
  auto status = build_status(*state_);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.pid, static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(status.binary_path);
  EXPECT_TRUE(std::filesystem::exists(*status.binary_path));
  ASSERT_TRUE(status.binary_mtime);
  EXPECT_GT(*status.binary_mtime, 1'500'000'000);
  EXPECT_EQ(status.git_commit->size(), 9u);
  EXPECT_EQ(status.declined_vault_folder, std::nullopt);
  // Of two declined folders the later one is reported. The value is set without passing state_, so
  // it outlives this test's state and is cleared at the end, or later tests in the same process
  // would see it.
  startup::set_declined_vault_folder("/home/a/Quillmere");
  startup::set_declined_vault_folder("/home/b/Quillmere");
  EXPECT_EQ(build_status(*state_).declined_vault_folder, "/home/b/Quillmere");
  startup::set_declined_vault_folder(std::nullopt);
}

TEST(SlowStatusWarningTest, OnlyPastTwoSecondsAndNamesEachStep) {
  std::vector<StatusMark> marks = {{"worker_names", 1ms}, {"gpu_scheduler lock", 2300ms}};
  // The limit itself gives no warning; one nanosecond more does. Times are printed with one
  // decimal, so 1 ms shows as 0.0s and 2300 ms as 2.3s.
  EXPECT_EQ(slow_status_warning(2s, marks), std::nullopt);
  EXPECT_EQ(
      slow_status_warning(2s + 1ns, marks),
      "/status took 2.0s; cumulative after each step: worker_names 0.0s, gpu_scheduler lock 2.3s");
}

}  // namespace
}  // namespace qm::routes_status
