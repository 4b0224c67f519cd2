// The launch's worker plan and the supervisor of workers switched on later.

#include "daemon/worker_launch.hpp"

#include <gtest/gtest.h>

#include "daemon/gpu_scheduler.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

// The plan lists all 17 workers whatever the switches say and marks which are enabled. Five run
// with the default features, and the comparisons also fix the order of the plan.
TEST(WorkerPlanTest, SwitchesEnableTheirWorkers) {
  auto enabled = [](const AppFeatures& f) {
    std::vector<std::string_view> names;
    for (const auto& e : worker_launch::worker_plan(f))
      if (e.enabled) names.push_back(e.name);
    return names;
  };
  EXPECT_EQ(worker_launch::worker_plan(AppFeatures{}).size(), 17u);
  EXPECT_EQ(enabled(AppFeatures{}),
            (std::vector<std::string_view>{"media_watcher", "vault_sync", "reconciler",
                                           "questions_watcher", "breadcrumb_processor"}));
  // Sets the ten switches by position, so this line depends on the number and order of the members
  // of AppFeatures.
  AppFeatures all{true, true, true, true, true, true, true, true, true, true};
  EXPECT_EQ(enabled(all).size(), 17u);
  AppFeatures videos;
  // These switches add photo_watcher and gpu_scheduler to the five defaults, which makes seven.
  // The breadcrumb processor is among the defaults already, so its switch adds no further name.
  videos.capture_videos = true;
  videos.transcribe_audio = true;
  videos.capture_breadcrumbs = true;
  auto names = enabled(videos);
  EXPECT_EQ(names, (std::vector<std::string_view>{"media_watcher", "vault_sync", "photo_watcher",
                                                  "gpu_scheduler", "reconciler",
                                                  "questions_watcher", "breadcrumb_processor"}));
}

class WorkerLaunchTest : public test::TempEnvTest {};

TEST_F(WorkerLaunchTest, TheSupervisorTriesANewlyEnabledWorkerOnceAndReportsASwitchedOffOneOnce) {
  worker_launch::WorkerLaunchContext context{
      root() / "Registry", root() / "Notes", root(), {}, DaemonState::create()};
  // The first set names the workers that count as started with the daemon, so the supervisor
  // leaves them alone and media_watcher must not appear in its output.
  worker_launch::SupervisorSets sets{
      {"media_watcher", "vault_sync", "reconciler", "questions_watcher", "breadcrumb_processor"}, {}, {}};
  AppFeatures on;
  on.generate_rollups = true;
  on.capture_voice_memos = true;
  testing::internal::CaptureStderr();
  // Two passes with the switches on and two with them off. The sets carry what was tried and
  // reported from one pass to the next, which is why each line below may appear only once.
  worker_launch::supervise_once(context, on, sets);
  worker_launch::supervise_once(context, on, sets);
  worker_launch::supervise_once(context, AppFeatures{}, sets);
  worker_launch::supervise_once(context, AppFeatures{}, sets);
  auto err = testing::internal::GetCapturedStderr();
  auto count = [&](std::string_view line) {
    std::size_t n = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("  [worker] rollup_processor \u2014 started (enabled after daemon start)\n"), 1u) << err;
  EXPECT_EQ(count("  [worker] rollup_processor \u2014 now disabled in config, but already running"), 1u) << err;
  // One that never ran is not said to keep running.
  EXPECT_EQ(count("  [worker] voice_watcher \u2014 not available on this platform\n"), 1u) << err;
  // The newline belongs to the check: it tells this message from the longer one ending in "but
  // already running", which would be untrue for a worker that never started.
  EXPECT_EQ(count("  [worker] voice_watcher \u2014 now disabled in config\n"), 1u) << err;
  EXPECT_EQ(count("media_watcher"), 0u) << err;
  // The rollup switch starts two workers, and the unavailable voice_watcher must not be listed
  // among the running ones.
  EXPECT_EQ(context.state->worker_names.get(), (std::vector<std::string>{"rollup_watcher", "rollup_processor"}));
  // The started workers really run, so they are asked to stop and joined before the context and
  // sets go out of scope.
  for (auto& task : sets.tasks) {
    task.request_stop();
    (void)task.join();
  }
}

TEST_F(WorkerLaunchTest, TheSupervisorAdoptsARunningGpuSchedulerInsteadOfStartingASecond) {
  worker_launch::WorkerLaunchContext context{
      root() / "Registry", root() / "Notes", root(), {}, DaemonState::create()};
  auto running = gpu_scheduler::create();
  // A scheduler already present in the shared state is what the supervisor must find. It then
  // records the name but creates no task, and the state keeps the very same object.
  context.state->gpu_scheduler.set(running);
  worker_launch::SupervisorSets sets{
      {"media_watcher", "vault_sync", "reconciler", "questions_watcher", "breadcrumb_processor"},
      {},
      {}};
  AppFeatures on;
  on.transcribe_audio = true;
  testing::internal::CaptureStderr();
  worker_launch::supervise_once(context, on, sets);
  auto err = testing::internal::GetCapturedStderr();
  // The one start-up line (log lines aside) says it was adopted.
  EXPECT_TRUE(err.ends_with("\n  [worker] gpu_scheduler — adopted\n") ||
              err == "  [worker] gpu_scheduler — adopted\n")
      << err;
  EXPECT_EQ(err.find("[worker] gpu_scheduler — started"), std::string::npos) << err;
  EXPECT_EQ(context.state->gpu_scheduler.get(), running);
  EXPECT_TRUE(sets.tasks.empty());
  EXPECT_EQ(context.state->worker_names.get(), (std::vector<std::string>{"gpu_scheduler"}));

  // Switched off while it runs, it is said to keep going.
  testing::internal::CaptureStderr();
  worker_launch::supervise_once(context, AppFeatures{}, sets);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  [worker] gpu_scheduler — now disabled in config, but already running"),
            std::string::npos)
      << err;
}

TEST_F(WorkerLaunchTest, NotesLinkIsTheEntrysOwnKind) {
  // The link points to a real directory, so a check that followed it would see only a folder. A
  // Notes entry that does not exist yet counts as no link.
  std::filesystem::create_directories(root() / "target");
  EXPECT_FALSE(worker_launch::notes_folder_is_link(root()));
  std::filesystem::create_directory_symlink(root() / "target", root() / "Notes");
  EXPECT_TRUE(worker_launch::notes_folder_is_link(root()));
}

}  // namespace
}  // namespace qm
