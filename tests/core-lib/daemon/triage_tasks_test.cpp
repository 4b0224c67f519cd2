// The triage side of the GPU scheduler: the scanner's per-tick limits over a
// real registry index, and the whole road with the model server's stand-in:
// scan, dispatch through the loop's own triage worker, notes and index
// updated, tasks filed once in the vault's inbox.

#include "daemon/triage_tasks.hpp"

#include <chrono>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "integrations/ollama_sidecar.hpp"
#include "registry/queries.hpp"
#include "support/free_port.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/process.hpp"
#include "workers/task_inbox.hpp"

namespace qm::triage_tasks {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gpu_scheduler::Priority;
using gpu_scheduler::WorkType;

// Drives the triage scanner against an index that the fixture fills itself, since no watcher runs
// here. Most of the work happens in scan_once, which reads pending notes from the index and puts
// them in the queue; the last test adds a dispatch loop and a model server to follow the requests
// to the notes and the inbox. The index sits in the shared daemon state, so the scanner and the
// worker see the same rows.
class TriageTasksTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    config = app_config::default_app_config();
    config.quillmere_path = (root() / "vault").string();
    config.triage_enabled = true;
    registry = app_config::registry_dir(config);
    fs::create_directories(registry);
    auto index = registry::open(registry, root() / "cache" / "registry_index.sqlite");
    ASSERT_TRUE(index) << index.error().display();
    // The opened index is moved into the slot of the shared state; without this a scan finds
    // nothing and reports an uninitialized index, as QuietTicks shows.
    state->registry->index.emplace(std::move(*index));
  }
  /// A voice memo whose transcription is done, indexed.
  fs::path memo(const std::string& name, int day, const std::string& words = "A quiet walk.",
                const std::string& audio_status = "done") {
    // The day becomes the capture date that decides which notes are newest, so it has to be a
    // valid day of May.
    auto note = write_file(
        registry / "me" / "voice" / (name + ".md"),
        fmt::format(
            "---\nstatus: done\nitem_type: voice_memo\ncaptured_at: '2024-05-{:02}T10:00:00Z'\n"
            "audio_status: {}\ntranscription: {}\n---\n",
            day, audio_status, words));
    // The shared lock keeps the index in its slot while the row is written. Without the upsert the
    // note would be on disk but unknown to the scanner.
    std::shared_lock lock(state->registry->mutex);
    auto upserted = registry::upsert_item(*state->registry->index, note);
    EXPECT_TRUE(upserted) << upserted.error().display();
    return note;
  }
  std::vector<std::string> queued_paths() {
    std::vector<std::string> out;
    for (const auto& item : queue->queue_positions(100))
      out.push_back(fs::path(item.asset_path).filename().string());
    return out;
  }

  std::shared_ptr<DaemonState> state = DaemonState::create();
  std::shared_ptr<gpu_scheduler::GpuScheduler> queue = gpu_scheduler::create();
  AppConfig config;
  fs::path registry;
};

TEST_F(TriageTasksTest, ATickQueuesTheTenNewestAndStopsOnAFullQueue) {
  for (int day = 1; day <= 25; ++day)
    memo(fmt::format("m{:02}", day), day);
  memo("pending-audio", 28, "x", "pending");

  // Days 25 down to 16 make up the ten. The memo of day 28 is newer but its audio is still
  // pending, so it is not a candidate.
  EXPECT_EQ(scan_once(*queue, *state->registry, config), 10u);
  std::vector<std::string> newest;
  for (int day = 25; day > 15; --day)
    newest.push_back(fmt::format("m{:02}.md", day));
  auto queued = queued_paths();
  // Two-digit day numbers make the order by name the same as the order by date, so the check does
  // not depend on the queue's own order.
  std::sort(queued.begin(), queued.end(), std::greater<>());
  EXPECT_EQ(queued, newest);
  for (const auto& item : queue->queue_positions(100)) {
    EXPECT_EQ(item.work_type, WorkType::Triage);
    EXPECT_EQ(item.priority, Priority::Normal);
    EXPECT_EQ(item.model_name, "qwen3:4b");
  }
  // Ten triage requests wait: the next tick queues nothing.
  EXPECT_EQ(scan_once(*queue, *state->registry, config), 0u);
  EXPECT_EQ(queue->queue_summary().triage, 10u);
}

TEST_F(TriageTasksTest, NineQueuedStillLetATickQueueTen) {
  for (int day = 1; day <= 25; ++day)
    memo(fmt::format("m{:02}", day), day);
  // Nine waiting requests are one below the number that stops a tick. The tick is then not cut
  // down to one free place but adds its full ten, giving 19.
  for (int i = 0; i < 9; ++i)
    queue->enqueue_request(std::nullopt, "qwen3:4b", root() / fmt::format("other{}.md", i),
                           WorkType::Triage, Priority::Normal);
  // A note with a transcription request waiting is skipped and does not count.
  queue->enqueue_request(std::nullopt, "whisper", registry / "me" / "voice" / "m25.md",
                         WorkType::Whisper, Priority::High);
  // With m25 passed over, the ten are m24 down to m15, so m14 is the first one left out.
  EXPECT_EQ(scan_once(*queue, *state->registry, config), 10u);
  EXPECT_EQ(queue->queue_summary().triage, 19u);
  auto queued = queued_paths();
  // The single m25 entry is the transcription request from above.
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "m25.md"), 1);
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "m15.md"), 1);
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "m14.md"), 0);
}

TEST_F(TriageTasksTest, QuietTicks) {
  memo("m01", 1);
  config.triage_enabled = false;
  EXPECT_EQ(scan_once(*queue, *state->registry, config), 0u);

  config.triage_enabled = true;
  // An empty slot stands for a daemon whose index is not open yet; the tick must return 0 and not
  // fail.
  RegistrySlot unopened;
  auto logger = log::get("triage_tasks");
  // The message is logged at debug level, so the logger is opened up for the capture and put back
  // afterwards for the other tests.
  const auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  {
    test::LogCapture logs("triage_tasks");
    EXPECT_EQ(scan_once(*queue, unopened, config), 0u);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{
                  "debug Triage scanner: failed to find pending: Registry index not initialized"});
  }
  logger->set_level(level);
  EXPECT_EQ(queue->queue_summary().queued, 0u);
}

TEST_F(TriageTasksTest, TheFirstTickComesAtOnce) {
  memo("m01", 1);
  // run_scanner gets no configuration argument, so it has to find the settings in the saved file.
  ASSERT_TRUE(config_service::save_config(config));
  std::jthread scanner([&](std::stop_token stop) { run_scanner(*queue, *state->registry, stop); });
  // Waits three seconds at most, so a scanner that slept before its first tick for longer than
  // that would fail.
  for (int i = 0; i < 300 && queue->queue_summary().triage == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(queue->queue_summary().triage, 1u);
  scanner.request_stop();
}

// The road a person sees: memos triaged through the loop and its triage
// worker with the stand-in model server, tasks in Notes/todos/inbox.md.
TEST_F(TriageTasksTest, ScanDispatchAndFileTasksOnce) {
  const auto port = test::free_loopback_port();
  process::SpawnOptions options;
  options.env.set["OLLAMA_HOST"] = fmt::format("127.0.0.1:{}", port);
  options.stdout_mode = process::Stdio::Null;
  options.stderr_mode = process::Stdio::Null;
  auto server = process::spawn(QM_STANDIN_OLLAMA, {"serve"}, options);
  ASSERT_TRUE(server) << server.error().display();
  // The server needs a moment to listen. It gets up to 200 tries of 50 ms, so that the first
  // triage request is not refused.
  for (int i = 0; i < 200 && !ollama_sidecar::port_accepts(port); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(config_service::save_config(config));

  auto first = memo("m01", 1, "I need to renew the passport today. I need to call mom.");
  auto second = memo("m02", 2, "Remember to renew the passport today.");
  auto plain = memo("m03", 3, "We talked about the weather.");
  // Subscribed before the loop starts, so that no completion event is lost.
  auto rx = state->progress_tx.subscribe();

  auto workers = gpu_scheduler_loop::default_workers(state);
  workers.triage = make_worker(state, fmt::format("http://127.0.0.1:{}", port));
  std::jthread loop([&](std::stop_token stop) {
    gpu_scheduler_loop::gpu_dispatch_loop(*queue, workers, state, stop);
  });
  EXPECT_EQ(scan_once(*queue, *state->registry, config), 3u);
  // Allows about ten seconds for the three requests.
  for (int i = 0; i < 1000 && queue->queue_summary().processed < 3; ++i)
    std::this_thread::sleep_for(10ms);
  loop.request_stop();
  // After the join no worker started by the loop thread is mid-step there, so counters, notes and
  // inbox can be compared.
  loop.join();
  EXPECT_EQ(state->gpu_jobs_success.load(), 3u);

  // Both m01 and m02 name the passport; the one line carries the date of m02, the newer memo.
  EXPECT_EQ(test::read_file(app_config::notes_dir(config) / "todos" / "inbox.md"),
            "# Inbox\n\n- [ ] Renew the passport today 🔴 (from voice memo 2024-05-02)\n");
  for (const auto& note : {first, second, plain}) {
    auto fm = frontmatter::parse_asset_frontmatter(test::read_file(note));
    ASSERT_TRUE(fm);
    EXPECT_EQ(fm->triage_status, TriageStatus::Done) << note;
  }
  // The index saw the new statuses: nothing is pending any more.
  EXPECT_EQ(scan_once(*queue, *state->registry, config), 0u);

  int completed = 0;
  // The loop ends after 100 ms without an event. The memo without a task also counts, which makes
  // three.
  while (auto event = rx.recv_for(100ms))
    if (event->value.event == "triage-completed") ++completed;
  EXPECT_EQ(completed, 3);
}

}  // namespace
}  // namespace qm::triage_tasks
