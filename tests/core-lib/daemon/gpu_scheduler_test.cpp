/*
 * Checks in which order GPU jobs leave the queue and what becomes of them once they are run. The
 * queue tests take jobs by hand with next_request and finish_request. The job tests pass single
 * requests to dispatch_one and record_job, with worker functions that only note what they were
 * given, and read the results from the shared DaemonState and the recorded events. The loop tests
 * put both halves together by running gpu_dispatch_loop on its own thread, which must be stopped
 * and joined before its results are read. The last test starts the scheduler through its public
 * entry point.
 */
#include "daemon/gpu_scheduler.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/gpu_scheduler_loop.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"

namespace qm {
namespace {

using gpu_scheduler::Priority;
using gpu_scheduler::WorkType;
using gpu_scheduler_loop::JobOutcome;
using gpu_scheduler_loop::Outcome;

// Empties the queue as the loop would, finishing each job before taking the next, and returns the
// paths in the order they left. It ends when next_request has nothing more to give, so nobody else
// should be adding jobs meanwhile.
std::vector<std::string> drain(gpu_scheduler::GpuScheduler& queue) {
  std::vector<std::string> order;
  while (auto request = queue.next_request()) {
    order.push_back(request->asset_path.string());
    queue.finish_request();
  }
  return order;
}

TEST(GpuQueue, LeavesByPriorityThenNewestCaptureThenFirstIn) {
  auto queue = gpu_scheduler::create();
  queue->enqueue_request(100, "m", "high100", WorkType::Whisper, Priority::High);
  queue->enqueue_request(200, "m", "high200", WorkType::Whisper, Priority::High);
  // A job without a capture time comes after the dated ones of its own priority but still before
  // every lower priority.
  queue->enqueue_request(std::nullopt, "m", "high-none", WorkType::Whisper, Priority::High);
  // Has the newest capture time of all and still leaves last, because priority is compared first.
  queue->enqueue_request(300, "m", "low300", WorkType::Vlm, Priority::Low);
  queue->enqueue_immediate(std::nullopt, "m", "now", WorkType::Whisper);
  // These two tie on priority and on capture time, so the order in which they were added decides.
  queue->enqueue_request(50, "m", "normal-a", WorkType::Triage, Priority::Normal);
  queue->enqueue_request(50, "m", "normal-b", WorkType::Triage, Priority::Normal);
  // The same model throughout, so the streak takes the plain order too,
  // except that it never goes past ten picks.
  EXPECT_EQ(drain(*queue), (std::vector<std::string>{"now", "high200", "high100", "high-none",
                                                     "normal-a", "normal-b", "low300"}));
  // finish_request does the counting, and drain called it once for each of the seven jobs.
  EXPECT_EQ(queue->queue_summary().processed, 7u);
}

TEST(GpuQueue, ModelStreakKeepsTheLoadedModelForTenPicksImmediateAside) {
  auto queue = gpu_scheduler::create();
  queue->enqueue_request(std::nullopt, "A", "a0", WorkType::Vlm, Priority::Low);
  // Taking a job is what makes its model the loaded one; from here model A is on a streak.
  EXPECT_EQ(queue->next_request()->asset_path, "a0");
  queue->finish_request();
  queue->enqueue_request(std::nullopt, "B", "b-high", WorkType::Whisper, Priority::High);
  queue->enqueue_request(std::nullopt, "A", "a-normal", WorkType::Triage, Priority::Normal);
  EXPECT_EQ(queue->next_request()->asset_path, "a-normal");  // streak beats priority
  // Immediate is the one priority that breaks into a streak, whatever model is loaded.
  queue->enqueue_immediate(std::nullopt, "B", "b-now", WorkType::Whisper);
  EXPECT_EQ(queue->next_request()->asset_path, "b-now");  // Immediate starts a streak for B
  EXPECT_EQ(queue->next_request()->asset_path, "b-high");

  // Ten picks of A in a row, then the heap top whatever its model.
  std::vector<std::string> order;
  auto fresh = gpu_scheduler::create();
  fresh->enqueue_request(std::nullopt, "A", "first", WorkType::Vlm, Priority::Low);
  // Counts as the first pick of A's streak. The picks a0 to a8 are numbers two to ten, which is
  // why b appears at index 9 and not at 10.
  ASSERT_EQ(fresh->next_request()->asset_path, "first");
  for (int i = 0; i < 12; ++i)
    fresh->enqueue_request(std::nullopt, "A", "a" + std::to_string(i), WorkType::Vlm,
                           Priority::Low);
  // By priority alone this High job would leave before all the Low ones; the streak is what holds
  // it back.
  fresh->enqueue_request(std::nullopt, "B", "b", WorkType::Whisper, Priority::High);
  for (int i = 0; i < 10; ++i)
    order.push_back(fresh->next_request()->asset_path.string());
  EXPECT_EQ(order.front(), "a0");
  EXPECT_EQ(order[8], "a8");
  EXPECT_EQ(order[9], "b");  // the eleventh pick in a row would be A's: the streak ended
}

TEST(GpuQueue, IsQueuedSummaryAndPositions) {
  auto queue = gpu_scheduler::create();
  // Path comparison goes by components, so the doubled slash makes no difference to the look-up
  // below, while upper and lower case do.
  queue->enqueue_request(std::nullopt, "vlm-m", "/v/notes//photo.md", WorkType::Vlm, Priority::Low);
  queue->enqueue_request(1, "w", "/v/voice/a.md", WorkType::Whisper, Priority::High);
  queue->enqueue_request(2, "w", "/v/Voice/b.md", WorkType::Whisper, Priority::High);
  queue->enqueue_request(std::nullopt, "t", "/v/x.md", WorkType::Triage, Priority::Normal);
  EXPECT_TRUE(queue->is_queued("/v/notes/photo.md"));  // separators written differently
  EXPECT_FALSE(queue->is_queued("/v/Notes/photo.md"));
  auto summary = queue->queue_summary();
  EXPECT_EQ(summary.queued, 4u);
  // The two speech jobs differ in the case of their folder, voice and Voice. One is counted as
  // voice and one as other audio, and together they make up the 2.
  EXPECT_EQ(summary.whisper, 2u);
  EXPECT_EQ(summary.vlm, 1u);
  EXPECT_EQ(summary.triage, 1u);
  EXPECT_EQ(summary.voice, 1u);
  EXPECT_EQ(summary.other_audio, 1u);
  EXPECT_TRUE(queue->queue_positions(0).empty());
  // The limit is an upper bound: 0 gives an empty list, and the largest possible value gives just
  // the four jobs that exist.
  auto positions = queue->queue_positions(SIZE_MAX);
  ASSERT_EQ(positions.size(), 4u);
  // Positions follow the order of leaving: both speech jobs are High, and b has the newer capture
  // time (2 against 1). The Low caption comes last.
  EXPECT_EQ(positions[0].asset_path, "/v/Voice/b.md");
  EXPECT_EQ(positions[3].work_type, WorkType::Vlm);
  EXPECT_EQ(queue->vlm_waiting(), 1u);

  // Moves the job from waiting to active, where it stays until finish_request.
  auto request = queue->next_request();
  EXPECT_EQ(queue->active_label(), "whisper:/v/Voice/b.md");
  EXPECT_FALSE(queue->is_queued("/v/Voice/b.md"));  // running is not waiting
  // Four were queued and one is running, so the line shows queue=3. The running job is named under
  // active and not yet counted as processed.
  EXPECT_EQ(gpu_scheduler_loop::queue_status_line(*queue),
            "GPU scheduler: queue=3 (whisper=1, vlm=1, triage=1), processed=0, "
            "active=Some(\"whisper:/v/Voice/b.md\")");
  // Ends the job taken by hand, so that drain starts with nothing active.
  queue->finish_request();
  drain(*queue);
  // With nothing waiting or running there is no line at all, although four jobs have been
  // processed by now.
  EXPECT_EQ(gpu_scheduler_loop::queue_status_line(*queue), std::nullopt);
  EXPECT_TRUE(gpu_scheduler::create()->queue_positions(10).empty());
}

TEST(GpuQueue, AWakeUpGivenWhileNobodyWaitsIsKept) {
  auto queue = gpu_scheduler::create();
  // The order is the point: the job is added before anyone waits. A bare notification would be
  // lost here, and the call below would block for good, as nobody requests a stop.
  queue->enqueue_request(std::nullopt, "m", "a", WorkType::Vlm, Priority::Low);
  std::stop_source stop;
  EXPECT_TRUE(queue->wait_for_work(stop.get_token()));  // returns at once
}

TEST(GpuJobs, Truncation) {
  std::string long_text(199, 'a');
  long_text += "é";  // two bytes across the 200-byte mark
  long_text += std::string(99, 'b');
  ASSERT_EQ(long_text.size(), 300u);
  // Byte 200 is the first half of the two-byte letter, so the cut moves back to 199 bytes to keep
  // the UTF-8 valid. The ellipsis is added on top of the limit.
  EXPECT_EQ(gpu_scheduler_loop::truncate_text(long_text, 200), std::string(199, 'a') + "…");
  EXPECT_EQ(gpu_scheduler_loop::truncate_text("short", 200), "short");
}

// Makes a request for tests that bypass the queue. The fields not set here keep their defaults,
// which is fine because priority and capture time matter only for the queue's order.
gpu_scheduler::GpuWorkRequest request_of(WorkType type, std::string path) {
  gpu_scheduler::GpuWorkRequest r;
  r.work_type = type;
  r.model_name = "m";
  r.asset_path = std::move(path);
  r.enqueued_at = std::chrono::steady_clock::now();
  return r;
}

// Workers that only report what they were handed: "w:", "v:" or "t:" and
// the path; every job succeeds.
gpu_scheduler_loop::Workers reporting_workers(std::function<void(std::string)> report) {
  // Each worker holds its own copy of report, since the parameter is gone when this function
  // returns. Whatever report itself refers to must outlive the workers.
  return {
      .transcription =
          [report](const auto& r) {
            report("w:" + r.asset_path.string());
            return JobOutcome::success();
          },
      .caption = [report](const auto& p, const auto&) -> Result<nlohmann::json> {
        report("v:" + p.string());
        return nlohmann::json::object();
      },
      .triage = [report](const auto& p, const auto&) -> Status {
        report("t:" + p.string());
        return {};
      },
  };
}

// Gives each test a fresh state whose events go to a recorder, so that a test can ask for them by
// name afterwards. Tests that save a configuration do so in the temporary environment of the base
// class.
class GpuLoopTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    test::TempEnvTest::SetUp();
    state = DaemonState::create();
    // Replaces the state's own event channel; it has to happen before the first job is recorded,
    // or that job's events would be missed.
    state->events = emitter;
  }
  std::shared_ptr<test::EventRecorder> emitter = std::make_shared<test::EventRecorder>();
  std::shared_ptr<DaemonState> state;
};

// The breaker object keeps the count of failures between calls, so the same one is passed
// throughout; the state receives the result.
TEST_F(GpuLoopTest, CircuitBreakerTripsOnceAfterFiveFatalFailuresInARow) {
  gpu_scheduler_loop::CaptionBreaker breaker;
  auto vlm = request_of(WorkType::Vlm, "/v/p.md");
  auto fatal = JobOutcome::failed("Ollama API error (HTTP 503): busy");
  auto fail_n = [&](int n) {
    for (int i = 0; i < n; ++i)
      gpu_scheduler_loop::record_job(vlm, fatal, breaker, state.get());
  };
  // Four failures, one below the limit. The success that follows sets the count back to 0, so the
  // next four again reach only 4, and not 8.
  fail_n(4);
  gpu_scheduler_loop::record_job(vlm, JobOutcome::success(), breaker, state.get());
  fail_n(4);
  // Neither a skipped caption nor a non-fatal failure counts or resets.
  gpu_scheduler_loop::record_job(vlm, JobOutcome::skipped("Asset is locked"), breaker, state.get());
  gpu_scheduler_loop::record_job(vlm, JobOutcome::failed("odd"), breaker, state.get());
  EXPECT_FALSE(state->vlm_circuit_open.load());
  // The fifth fatal failure since the success opens the circuit, which shows that the skipped and
  // the odd job between left the count at 4.
  fail_n(1);
  EXPECT_TRUE(state->vlm_circuit_open.load());
  // Failures six and seven find the circuit already open and must not announce it again, hence
  // exactly one event.
  fail_n(2);
  auto tripped = emitter->named("vlm-circuit-tripped");
  ASSERT_EQ(tripped.size(), 1u);
  EXPECT_EQ(tripped[0].second["reason"],
            "VLM backend produced 5 consecutive fatal errors — pausing captioning. Last: Ollama "
            "API error (HTTP 503): busy");
  // The state keeps the same text as the event, so someone who asks later reads the same reason as
  // someone who was subscribed.
  EXPECT_EQ(state->vlm_circuit_reason.get(), tripped[0].second["reason"].get<std::string>());
}

TEST_F(GpuLoopTest, JobRecordsKeepThirtyNewestFirstWithPreviews) {
  gpu_scheduler_loop::CaptionBreaker breaker;
  // Longer than the preview's limit: 160 characters of it are kept, followed by an ellipsis.
  std::string transcript(500, 'w');
  auto note = write_file("v/voice/memo.md",
                         "---\nstatus: done\nmedia_type: audio\n"
                         "transcription: " +
                             transcript + "\n---\nbody\n");
  // Jobs t0 to t30 and the two below make 33 records, three more than are kept, so t0, t1 and t2
  // drop out.
  for (int i = 0; i < 31; ++i)
    gpu_scheduler_loop::record_job(request_of(WorkType::Triage, "/v/t" + std::to_string(i)),
                                   JobOutcome::failed("bad"), breaker, state.get());
  gpu_scheduler_loop::record_job(request_of(WorkType::Whisper, note.string()),
                                 JobOutcome::success(), breaker, state.get());
  // The same note as in the speech job, but a triage record gets no preview; the media type is
  // read from the note for both.
  gpu_scheduler_loop::record_job(request_of(WorkType::Triage, note.string()), JobOutcome::success(),
                                 breaker, state.get());
  auto recent = state->gpu_recent_jobs.get();
  ASSERT_EQ(recent.size(), 30u);
  EXPECT_EQ(recent[0].work_type, WorkType::Triage);
  EXPECT_EQ(recent[0].preview, std::nullopt);
  EXPECT_EQ(recent[0].media_type, "audio");
  EXPECT_EQ(recent[1].preview, std::string(160, 'w') + "…");
  EXPECT_EQ(recent[1].reason, std::nullopt);
  // Indexes 0 and 1 are the two successes. The failures follow newest first, so index 2 is t30 and
  // index 29 is t3 (30 - 27).
  EXPECT_EQ(recent[2].asset_path, "/v/t30");
  EXPECT_EQ(recent[29].asset_path, "/v/t3");
  EXPECT_TRUE(recent[1].completed_at.ends_with("+00:00"));
  EXPECT_EQ(state->gpu_jobs_failed.load(), 31u);
  EXPECT_EQ(state->gpu_jobs_success.load(), 2u);
  auto completed = emitter->named("gpu-scheduler-completed");
  // The limit of 30 applies to the kept list only; one event went out for each of the 33 jobs.
  ASSERT_EQ(completed.size(), 33u);
  EXPECT_EQ(completed[0].second["outcome"], "failed");
  EXPECT_EQ(completed[0].second["reason"], "bad");
  // On success the reason key is still there, with null as its value, so an event has five keys
  // either way.
  EXPECT_TRUE(completed[32].second["reason"].is_null());
  EXPECT_EQ(completed[32].second.size(), 5u);
}

TEST_F(GpuLoopTest, CompletionTimeIsUtcWhateverTheZone) {
  // New York is four or five hours behind UTC. Local time labelled as UTC would be off by at least
  // 14400 seconds, far beyond the 60 allowed below.
  test::ScopedTimeZone zone("America/New_York");
  gpu_scheduler_loop::CaptionBreaker breaker;
  const auto before = std::chrono::system_clock::now();
  gpu_scheduler_loop::record_job(request_of(WorkType::Triage, "/v/t"), JobOutcome::success(),
                                 breaker, state.get());
  auto recent = state->gpu_recent_jobs.get();
  ASSERT_EQ(recent.size(), 1u);
  auto at = frontmatter::parse_utc_seconds(recent[0].completed_at);
  ASSERT_TRUE(at) << recent[0].completed_at;
  const auto then = std::chrono::system_clock::to_time_t(before);
  EXPECT_LE(std::abs(*at - static_cast<std::int64_t>(then)), 60) << recent[0].completed_at;
}

TEST_F(GpuLoopTest, HoldSkipsCaptionAndTriageButNotSpeechAndTriageFollowsConfig) {
  std::vector<std::string> ran;
  gpu_scheduler_loop::Workers workers{
      .transcription =
          [&](const auto& r) {
            ran.push_back("whisper " + r.asset_path.string());
            return JobOutcome::success();
          },
      .caption = [&](const auto& p, const auto&) -> Result<nlohmann::json> {
        ran.push_back("vlm " + p.string());
        return nlohmann::json::object();
      },
      .triage = [&](const auto& p, const auto&) -> Status {
        ran.push_back("triage " + p.string());
        // The context goes in front of the message, giving "chat: Failed to send request:
        // connection refused", the text expected as the reason below.
        return std::unexpected(Error("Failed to send request: connection refused").context("chat"));
      },
  };
  // Holds the local models for 600 seconds from now, much longer than the test takes, so it is the
  // release below that ends the hold.
  state->local_llm.hold(daemon_state::unix_now_secs(), 600);
  // JobOutcome is compared as a whole, so both the kind and the reason have to match.
  auto held = JobOutcome::skipped(std::string(gpu_scheduler_loop::kHeldReason));
  EXPECT_EQ(gpu_scheduler_loop::dispatch_one(request_of(WorkType::Vlm, "p"), workers, state.get()),
            held);
  EXPECT_EQ(
      gpu_scheduler_loop::dispatch_one(request_of(WorkType::Triage, "t"), workers, state.get()),
      held);
  // Speech is not stopped by the hold, so this job reaches its worker.
  EXPECT_EQ(
      gpu_scheduler_loop::dispatch_one(request_of(WorkType::Whisper, "w"), workers, state.get()),
      JobOutcome::success());
  state->local_llm.release();
  // The hold is gone and the default configuration decides: triage is switched off there, so the
  // job is skipped with a different reason.
  EXPECT_EQ(
      gpu_scheduler_loop::dispatch_one(request_of(WorkType::Triage, "t"), workers, state.get()),
      JobOutcome::skipped("triage disabled in config"));
  auto config = app_config::default_app_config();
  config.triage_enabled = true;
  // The next dispatch already follows the saved setting, with the same state and workers, so the
  // configuration is looked up for each triage job.
  ASSERT_TRUE(config_service::save_config(config));
  auto outcome =
      gpu_scheduler_loop::dispatch_one(request_of(WorkType::Triage, "t"), workers, state.get());
  // A refused connection means that the model server is not there; the job counts as skipped and
  // not as failed.
  EXPECT_EQ(outcome.kind, Outcome::Skipped);
  EXPECT_EQ(outcome.reason, "chat: Failed to send request: connection refused");
  // The held jobs and the disabled triage never reached their workers: only the speech job and the
  // last triage ran.
  EXPECT_EQ(ran, (std::vector<std::string>{"whisper w", "triage t"}));
}

TEST_F(GpuLoopTest, LoopRunsOneJobAtATimeAndInterleavesByPriority) {
  auto queue = gpu_scheduler::create();
  std::mutex mutex;
  std::vector<std::string> ran;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto run = [&](std::string what) {
    // A job that finds the counter above 0 on entry has started while another was still running.
    // The short sleep makes such an overlap likely to be seen.
    if (running.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      std::lock_guard lock(mutex);
      ran.push_back(std::move(what));
    }
    running.fetch_sub(1);
  };
  auto workers = reporting_workers(run);
  // The loop waits first: nothing is queued yet.
  std::jthread loop([&](std::stop_token stop) {
    gpu_scheduler_loop::gpu_dispatch_loop(*queue, workers, state, stop);
  });
  // Gives the loop time to reach its wait, so that the first job has to wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 12; ++i)
    queue->enqueue_request(std::nullopt, "vlm", "p" + std::to_string(i), WorkType::Vlm,
                           Priority::Low);
  queue->enqueue_request(std::nullopt, "whisper-base", "memo", WorkType::Whisper, Priority::High);
  queue->enqueue_immediate(std::nullopt, "whisper-base", "recording", WorkType::Whisper);
  // Polls for up to 5 seconds (500 * 10 ms) until all 14 jobs, 12 captions and 2 recordings, are
  // finished. If time runs out, the size check below reports it.
  for (int i = 0; i < 500 && queue->queue_summary().processed < 14; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  loop.request_stop();
  // After the join no other thread touches ran, so it can be read without the mutex.
  loop.join();
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(ran.size(), 14u);
  // A job that never ran gets the position 14, the size of the list, and so fails the upper bounds
  // below.
  auto position = [&](std::string_view what) {
    return std::find(ran.begin(), ran.end(), what) - ran.begin();
  };
  // A recording waits for at most the one job that runs; a voice memo for
  // at most the caption model's streak of ten; the streak then goes on with
  // the memo's model, so the captions left wait for the end.
  EXPECT_LE(position("w:recording"), 1);
  EXPECT_LE(position("w:memo"), 10);
  EXPECT_EQ(ran.back().substr(0, 2), "v:");
  EXPECT_EQ(state->gpu_jobs_success.load(), 14u);
  EXPECT_GT(state->dispatch_heartbeat.load(), 0u);
}

TEST_F(GpuLoopTest, LoopInterleavesTheThreeKindsByPriorityAndModelStreak) {
  auto queue = gpu_scheduler::create();
  // Needs no mutex: the loop's thread alone writes to it, and the test reads it after the join.
  std::vector<std::string> ran;
  auto record = [&](std::string what) {
    ran.push_back(what);
    // A memo and a triage become pending while the third caption runs.
    if (what == "v:p2") {
      // Called from inside a worker, on the loop's own thread, so the queue must accept new jobs
      // while one is running.
      queue->enqueue_request(std::nullopt, "qwen3:4b", "t-late", WorkType::Triage,
                             Priority::Normal);
      queue->enqueue_request(std::nullopt, "whisper-base", "memo-late", WorkType::Whisper,
                             Priority::High);
    }
  };
  auto workers = reporting_workers(record);
  auto config = app_config::default_app_config();
  // Triage is off by default. Without this the triage jobs would be skipped, counted as processed
  // all the same, and be absent from ran.
  config.triage_enabled = true;
  ASSERT_TRUE(config_service::save_config(config));
  // Everything is queued before the loop starts, so the order is the rules' alone.
  for (int i = 0; i < 12; ++i)
    queue->enqueue_request(100 - i, "moondream", "p" + std::to_string(i), WorkType::Vlm,
                           Priority::Low);
  // The captions above carry capture times from 100 down to 89, so p0 is the newest and they leave
  // in the order of their numbers.
  queue->enqueue_request(std::nullopt, "qwen3:4b", "t", WorkType::Triage, Priority::Normal);
  queue->enqueue_request(std::nullopt, "whisper-base", "memo", WorkType::Whisper, Priority::High);
  queue->enqueue_immediate(std::nullopt, "whisper-base", "recording", WorkType::Whisper);
  std::jthread loop([&](std::stop_token stop) {
    gpu_scheduler_loop::gpu_dispatch_loop(*queue, workers, state, stop);
  });
  // 12 captions, the three jobs below them and the two late ones make 17.
  for (int i = 0; i < 500 && queue->queue_summary().processed < 17; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  loop.request_stop();
  loop.join();
  // The recording first, the memo on its model's streak, the triage before
  // the captions by priority; the captions keep their model for ten picks,
  // so the memo and triage that came meanwhile wait for the streak's end and
  // then go by priority ahead of the last two captions.
  EXPECT_EQ(ran, (std::vector<std::string>{"w:recording", "w:memo", "t:t", "v:p0", "v:p1", "v:p2",
                                           "v:p3", "v:p4", "v:p5", "v:p6", "v:p7", "v:p8", "v:p9",
                                           "w:memo-late", "t:t-late", "v:p10", "v:p11"}));
  EXPECT_EQ(state->gpu_jobs_success.load(), 17u);
}

// Runs the real start-up twice on one state. The first call creates the queue and its loop; the
// second must find them and add no second loop, since two loops could run two jobs on the GPU at
// once.
TEST_F(GpuLoopTest, ASecondStartAdoptsTheRunningSchedulerWhoseLoopServesTheStatesQueue) {
  using gpu_scheduler_loop::SchedulerStartKind;
  auto first = gpu_scheduler_loop::start_gpu_scheduler(state);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->kind, SchedulerStartKind::Started);
  // The caller who started the loop receives its handle and with it the duty to stop it; an
  // adopting caller gets none.
  ASSERT_TRUE(first->dispatch_loop.has_value());
  auto published = state->gpu_scheduler.get();
  ASSERT_NE(published, nullptr);

  auto second = gpu_scheduler_loop::start_gpu_scheduler(state);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->kind, SchedulerStartKind::Adopted);
  EXPECT_FALSE(second->dispatch_loop.has_value());
  // Still the same object: replacing it would strand the jobs that are already waiting in the
  // first queue.
  EXPECT_EQ(state->gpu_scheduler.get(), published);

  // What is queued in the state's queue is taken by the one dispatch loop.
  auto queue = std::dynamic_pointer_cast<gpu_scheduler::GpuScheduler>(published);
  // The state holds the scheduler under a more general type, so the cast is needed to reach the
  // queue's own methods.
  ASSERT_NE(queue, nullptr);
  // The note does not exist, so the job cannot transcribe anything. The test needs just the
  // processed count, which rises whatever the outcome.
  queue->enqueue_immediate(std::nullopt, "whisper-base", root() / "missing.md", WorkType::Whisper);
  // Waits up to 30 seconds, longer than the other tests, as the real workers run here.
  for (int i = 0; i < 3000 && queue->queue_summary().processed < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(queue->queue_summary().processed, 1u);
  // The stop has to be requested first: the loop would otherwise go on waiting for work and the
  // join would not return.
  first->dispatch_loop->request_stop();
  EXPECT_TRUE(first->dispatch_loop->join());
}

}  // namespace
}  // namespace qm
