// The local models' use record and hold, the idle manager's rules, and
// SwiftLM end to end with its stand-in: the process and its command line,
// its download progress read from its output, the start on demand with the
// readiness wait, and the unload after the (shortened) idle time.

#include "daemon/local_llm.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../daemon/model_server_ports.hpp"
#include "../daemon/state_fakes.hpp"
#include "integrations/swiftlm_progress.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "support/test_env.hpp"
#include "utils/task_pool.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passes the clock in as plain seconds, so holds and idle times are checked without waiting.
TEST(LocalLlmState, HoldsNeverShortenAndReleaseEndsThem) {
  struct Case {
    std::optional<std::uint64_t> minutes;
    std::uint64_t seconds;
  };
  // No value means 15 minutes, and two hours is the ceiling. UINT64_MAX / 2 minutes would wrap if
  // multiplied by 60 first, so the result must be capped before that can happen.
  for (const auto& [minutes, seconds] :
       {Case{std::nullopt, 900}, Case{0, 0}, Case{1, 60}, Case{120, 7200}, Case{121, 7200},
        Case{UINT64_MAX / 2, 7200}}) {
    EXPECT_EQ(LocalLlmState::hold_seconds(minutes), seconds);
  }
  LocalLlmState state(1000);
  // release returns the end time of the hold it drops, and 0 when there is none.
  EXPECT_EQ(state.release(), 0u);
  // hold returns the time the hold ends: 1000 + 3600 = 4600.
  EXPECT_EQ(state.hold(1000, 3600), 4600u);
  EXPECT_EQ(state.hold(1000, 600), 4600u);    // a shorter hold leaves the longer one
  EXPECT_EQ(state.hold(1000, 99999), 8200u);  // capped at two hours
  // The end second is no longer part of the hold: 8199 is inside, 8200 is not.
  EXPECT_TRUE(state.hold_in_force(8199));
  EXPECT_FALSE(state.hold_in_force(8200));
  EXPECT_EQ(state.held_secs(8000), 200u);
  // Past the end the remainder is 0; an unsigned 8200 - 9000 would wrap to a huge number.
  EXPECT_EQ(state.held_secs(9000), 0u);
  EXPECT_EQ(state.release(), 8200u);
  EXPECT_EQ(state.held_secs(1000), 0u);

  // The state was created at 1000, which counts as the last use: 1300 - 1000 = 300. A clock
  // reading before that gives 0 and does not wrap.
  EXPECT_EQ(state.idle_secs(1300), 300u);
  EXPECT_EQ(state.idle_secs(10), 0u);
  state.record_unload(2000, "idle for 300 s");
  EXPECT_TRUE(state.unloaded_by_daemon());
  // A new use after the unload clears the unloaded flag and restarts the idle count, while the
  // record of the last unload and its reason stays.
  EXPECT_TRUE(state.touch(2100));
  EXPECT_FALSE(state.unloaded_by_daemon());
  EXPECT_EQ(state.idle_secs(2100), 0u);
  ASSERT_TRUE(state.last_unload());
  EXPECT_EQ(state.last_unload()->reason, "idle for 300 s");
}

TEST(LocalLlmIdle, UnloadRules) {
  using local_llm::IdleFacts;
  struct Case {
    IdleFacts facts;
    std::optional<std::string> reason;
  };
  // Baseline that is just due for unloading. Each case below changes a copy of it, so a differing
  // result comes from the changed facts alone.
  IdleFacts idle{.swiftlm_held = true, .idle_secs = 300};
  auto with = [&](auto change) {
    IdleFacts f = idle;
    change(f);
    return f;
  };
  for (const auto& [facts, reason] : {
           // The limit is inclusive: 300 idle seconds unload, 299 do not. Caption work, a local
           // agent or warming each prevent the idle unload.
           Case{idle, "idle for 300 s"},
           Case{with([](auto& f) { f.idle_secs = 299; }), std::nullopt},
           Case{with([](auto& f) { f.idle_secs = 3600, f.caption_work = true; }), std::nullopt},
           Case{with([](auto& f) { f.local_agent = true; }), std::nullopt},
           Case{with([](auto& f) { f.warming = true; }), std::nullopt},
           Case{with([](auto& f) {
                  // A hold wins over every reason to stay loaded, even with no idle time at all.
                  // With no SwiftLM held there is nothing to unload, so the next case gives no
                  // reason.
                  f.hold_in_force = true, f.warming = true, f.caption_work = true,
                  f.local_agent = true, f.idle_secs = 0;
                }),
                "held for a heavy local job"},
           Case{with([](auto& f) { f.swiftlm_held = false, f.hold_in_force = true; }),
                std::nullopt},
       }) {
    EXPECT_EQ(local_llm::idle_unload_reason(facts, 300), reason);
  }
  // The last three queues differ only in their label: "vlm:" with its colon marks caption work,
  // while "whisper:" and a bare "vlm" do not.
  test::FixedQueue waiting(1, 1), running(1, 0, "vlm:/a.md"), other(1, 0, "whisper:/a.m4a"),
      short_label(1, 0, "vlm");
  EXPECT_TRUE(local_llm::has_caption_work(waiting));
  EXPECT_TRUE(local_llm::has_caption_work(running));
  EXPECT_FALSE(local_llm::has_caption_work(other));
  EXPECT_FALSE(local_llm::has_caption_work(short_label));
}

TEST(SwiftLmSidecar, CommandLineMemoryLimitAndLayouts) {
  EXPECT_EQ(swiftlm_sidecar::command_line(5413, "m", true, 10000),
            (std::vector<std::string>{"--model", "m", "--host", "127.0.0.1", "--port", "5413",
                                      "--vision", "--ctx-size", "8192", "--mem-limit", "10000"}));
  // Without vision the flag is left out, so "--ctx-size" moves up to index 6, where "--vision"
  // stands otherwise.
  EXPECT_EQ(swiftlm_sidecar::command_line(1, "m", false, 1)[6], "--ctx-size");
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::uint64_t limit;
  };
  // The expected limits fit 45% of the memory in MiB, cut to a whole number and kept within 10000
  // and 24000. For 24 GiB, 24576 * 0.45 = 11059.2 gives 11059; 16 GiB would give 7372 and is
  // raised to 10000; 64 GiB would give 29491 and is lowered to 24000. Unknown memory gets the
  // lower bound.
  for (const auto& [bytes, limit] :
       {Case{17179869184ULL, 10000}, Case{25769803776ULL, 11059}, Case{34359738368ULL, 14745},
        Case{51539607552ULL, 22118}, Case{68719476736ULL, 24000}, Case{std::nullopt, 10000}}) {
    EXPECT_EQ(swiftlm_sidecar::memory_limit_mb(bytes), limit);
  }
  EXPECT_TRUE(swiftlm_sidecar::physical_memory_bytes());

  // Nothing placed here is removed again, so each step also shows that the new layout is preferred
  // to those before it. The order of the steps is therefore part of the test.
  test::TempDir dir;
  auto d = dir.path() / "a" / "b" / "c";
  fs::create_directories(d);
  auto place = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  place(dir.path() / "binaries" / "SwiftLM-x86_64-apple-darwin");
  EXPECT_EQ(swiftlm_sidecar::find_bundled_binary_from(d),
            dir.path() / "binaries" / "SwiftLM-x86_64-apple-darwin");
  place(dir.path() / "a" / "binaries" / "SwiftLM-aarch64-apple-darwin" / "SwiftLM");
  EXPECT_EQ(swiftlm_sidecar::find_bundled_binary_from(d),
            dir.path() / "a" / "binaries" / "SwiftLM-aarch64-apple-darwin" / "SwiftLM");
  fs::create_directories(d / "SwiftLM");  // a folder counts beside the daemon
  EXPECT_EQ(swiftlm_sidecar::find_bundled_binary_from(d), d / "SwiftLM");
  // The expected path keeps its ".." because paths are compared as written, not resolved.
  place(d / ".." / "Resources" / "SwiftLM" / "SwiftLM");
  EXPECT_EQ(swiftlm_sidecar::find_bundled_binary_from(d),
            d / ".." / "Resources" / "SwiftLM" / "SwiftLM");
}

// Subscribes to the progress events before a test starts anything, so early events wait in rx_
// until events_until reads them.
class SwiftLmTest : public test::TempEnvTest {
 protected:
  // Returns all events up to and including the first one called name. On timeout it returns what
  // came, possibly nothing, so callers check for an empty list and look at the last entry.
  std::vector<ProgressEvent> events_until(std::string_view name, std::chrono::seconds limit = 60s) {
    std::vector<ProgressEvent> out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits in short slices so that the deadline is checked again even when no event arrives.
      auto event = rx_.recv_for(200ms);
      if (!event) continue;
      out.push_back(std::move(event->value));
      if (out.back().event == name) return out;
    }
    return out;
  }
  void TearDown() override {
    state_->shutting_down = true;  // ends a readiness wait still polling
    TempEnvTest::TearDown();
  }
  test::ModelServerPorts ports_;
  std::shared_ptr<DaemonState> state_ = DaemonState::create();
  // Must be declared after state_, since members are initialized in declaration order and this one
  // subscribes through it.
  ProgressReceiver rx_ = state_->progress_tx.subscribe();
};

TEST_F(SwiftLmTest, OutputLinesAreLoggedAndProgressReported) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Mixes CRLF, bare CR and LF line ends, a marker in the middle of a line, two malformed progress
  // lines and a last line without an end.
  const std::string output =
      "starting\r\n[SwiftLM] Download: 42% (1234.5 MB / 2939.2 MB)\r"
      "note: [SwiftLM] Download: 7% (0 MB / 0 MB)\n[SwiftLM] Download: 50% of it\n"
      "[SwiftLM] Download: 9% (1.2.3 MB / 5 MB)\nno line end";
  // The text is short enough for the pipe's buffer, so it can be written whole before anyone
  // reads. Closing the write end then gives read_lines its end of input.
  ASSERT_EQ(::write(fds[1], output.data(), output.size()), static_cast<ssize_t>(output.size()));
  ::close(fds[1]);
  auto log = root() / "swiftlm.log";
  std::FILE* file = std::fopen(log.c_str(), "a");
  model_download_progress::ModelDownloadProgress reporter{"m", "vlm-swiftlm", 0, 0};
  swiftlm_progress::read_lines(fds[0], file, reporter);
  std::fclose(file);
  // Every kind of line end becomes a single newline in the log, and the unfinished last line gets
  // one too.
  EXPECT_EQ(test::read_file(log),
            "starting\n[SwiftLM] Download: 42% (1234.5 MB / 2939.2 MB)\n"
            "note: [SwiftLM] Download: 7% (0 MB / 0 MB)\n[SwiftLM] Download: 50% of it\n"
            "[SwiftLM] Download: 9% (1.2.3 MB / 5 MB)\nno line end\n");
  std::vector<nlohmann::json> payloads;
  while (auto event = rx_.recv_for(100ms))
    payloads.push_back(event->value.payload);
  // Only the 42% and 7% lines are reported; "50% of it" has no sizes and "1.2.3" is not a number.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0]["completed"], static_cast<std::uint64_t>(1234.5 * 1048576));
  EXPECT_EQ(payloads[0]["total"], static_cast<std::uint64_t>(2939.2 * 1048576));
  EXPECT_EQ(payloads[0]["status"], "downloading");
  EXPECT_EQ(payloads[0]["kind"], "vlm-swiftlm");
  // With both sizes 0 the percentage stands in for them, as 7 of 100.
  EXPECT_EQ(payloads[1]["completed"], 7);
  EXPECT_EQ(payloads[1]["total"], 100);
}

TEST_F(SwiftLmTest, StartsOnDemandAnnouncesReadinessAndUnloadsWhenIdle) {
  // Cuts the idle limit to 2 seconds and the manager's tick to 200 ms, so that the unload happens
  // within the test.
  test::ScopedEnv idle("QM_TEST_LOCAL_LLM_IDLE_SECS", "2");
  test::ScopedEnv tick("QM_TEST_LOCAL_LLM_TICK_MS", "200");
  test::ScopedEnv warm("QM_STANDIN_SWIFTLM_WARM_MS", "1500");
  EXPECT_EQ(
      local_llm::ensure_swiftlm_running(state_, "vision-model", std::nullopt).error().display(),
      "SwiftLM binary not bundled in this build");
  // A program that cannot be started is reported as a spawn failure and must leave the slot empty.
  auto failed =
      local_llm::ensure_swiftlm_running(state_, "vision-model", root() / "no-such-program");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().display().starts_with("SwiftLM spawn failed: Failed to start SwiftLM: "))
      << failed.error().display();
  EXPECT_FALSE(state_->swiftlm.get());

  // Leaves an unload on record so that the start below has a flag to clear.
  state_->local_llm.record_unload(1, "earlier");
  ASSERT_EQ(local_llm::ensure_swiftlm_running(state_, "vision-model", fs::path(QM_STANDIN_SWIFTLM)),
            ports_.swiftlm());
  // The call returns while the server is still warming up for 1500 ms; readiness is announced
  // later by an event.
  EXPECT_TRUE(state_->swiftlm_warming);
  EXPECT_FALSE(state_->local_llm.unloaded_by_daemon());
  auto holder = state_->swiftlm.get();
  ASSERT_TRUE(holder);
  // A second call keeps the running server.
  EXPECT_EQ(local_llm::ensure_swiftlm_running(state_, "other", fs::path(QM_STANDIN_SWIFTLM)),
            ports_.swiftlm());
  EXPECT_EQ(state_->swiftlm.get(), holder);

  auto seen = events_until("swiftlm-ready");
  ASSERT_FALSE(seen.empty());
  // The model is still the first one, so the second call with "other" changed nothing.
  EXPECT_EQ(seen.back().payload, nlohmann::json({{"model", "vision-model"}, {"port", ports_.swiftlm()}}));
  std::size_t downloads = 0;
  for (const auto& e : seen)
    if (e.event == "model-download-progress") {
      ++downloads;
      EXPECT_EQ(e.payload["kind"], "vlm-swiftlm");
    }
  EXPECT_EQ(downloads, 3u);
  // Read straight after the ready event, so the flag has to be cleared before that event is sent.
  EXPECT_FALSE(state_->swiftlm_warming);
  EXPECT_NE(test::read_file(swiftlm_sidecar::log_path()).find("[SwiftLM] Download: 100%"),
            std::string::npos);

  auto status = local_llm::status(*state_);
  EXPECT_EQ(status.swiftlm.loaded, true);
  EXPECT_EQ(status.swiftlm.pid, *swiftlm_sidecar::pid(*holder));

  // Started only now, so the 2-second idle limit cannot unload the server during the checks above.
  // The task holds its own reference to the state.
  auto idle_manager = task_pool::spawn(
      [state = state_](std::stop_token stop) { local_llm::run_idle_manager(state, stop); });
  auto unloaded = events_until("swiftlm-unloaded", 30s);
  ASSERT_FALSE(unloaded.empty());
  // events_until may also return on timeout with other events, so the last name is checked before
  // its payload is used.
  ASSERT_EQ(unloaded.back().event, "swiftlm-unloaded");
  EXPECT_TRUE(unloaded.back().payload["reason"].get<std::string>().starts_with("idle for "));
  EXPECT_TRUE(unloaded.back().payload["pid"].is_number());
  EXPECT_FALSE(state_->swiftlm.get());
  // holder still keeps the sidecar object alive, so a missing pid shows that the process itself
  // was let go and not just the slot emptied.
  EXPECT_FALSE(swiftlm_sidecar::pid(*holder));
  auto after = local_llm::status(*state_);
  EXPECT_EQ(after.swiftlm.loaded, false);
  EXPECT_EQ(after.swiftlm.unloaded_by_daemon, true);
  ASSERT_TRUE(after.swiftlm.last_unload);
  EXPECT_EQ(after.swiftlm.last_unload->reason,
            unloaded.back().payload["reason"].get<std::string>());
  // Nothing held: a second unload has nothing to do.
  EXPECT_FALSE(local_llm::unload_swiftlm(*state_, "again"));
  // The manager runs until it is told to stop, so the request has to come before the join.
  idle_manager.request_stop();
  (void)idle_manager.join();
}

TEST_F(SwiftLmTest, AHoldUnloadsAtOnceWhileWarming) {
  // A server that never becomes ready keeps the warming state for the whole test; TearDown ends
  // the wait that is left.
  test::ScopedEnv warm("QM_STANDIN_SWIFTLM_NEVER_READY", "1");
  ASSERT_TRUE(local_llm::ensure_swiftlm_running(state_, "m", fs::path(QM_STANDIN_SWIFTLM)));
  state_->local_llm.hold(daemon_state::unix_now_secs(), 60);
  // Calls a single tick directly, without the manager's thread. The hold applies although the
  // server has just started and is neither idle nor ready.
  local_llm::idle_tick(*state_, local_llm::IdleTiming{});
  EXPECT_FALSE(state_->swiftlm.get());
  auto seen = events_until("swiftlm-unloaded");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().payload["reason"], "held for a heavy local job");
}

}  // namespace
}  // namespace qm
