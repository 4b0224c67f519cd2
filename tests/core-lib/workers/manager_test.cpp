// The worker manager's table and the launch's worker plan.

#include "workers/manager.hpp"

#include <gtest/gtest.h>

#include "cli/start_workers.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

// Checks how worker names are classified and started, how the shared rescan signal behaves, and
// which workers the launch plan and the supervisor pick from the feature switches. The plan tests
// compare names and their order for given switches. The supervisor test calls supervise_once
// several times over one context and one SupervisorSets, so what an earlier pass stored decides
// what a later pass prints.
TEST(WorkerManagerTest, NamesMatchExactlyAndWorkersWithoutATaskStartNothing) {
  struct Case {
    std::string_view name;
    manager::WorkerKind kind;
  };
  // Matching is by exact case: "Media_watcher" is Unknown although "media_watcher" is in the
  // table. "gpu_scheduler" is Unknown here too, even though the launch plan lists a worker of that
  // name.
  for (auto [name, kind] : {Case{"media_watcher", manager::WorkerKind::NotBuilt},
                            Case{"breadcrumb_processor", manager::WorkerKind::NotBuilt},
                            Case{"photo_watcher", manager::WorkerKind::NoTask},
                            Case{"voice_watcher", manager::WorkerKind::NoTask},
                            Case{"Media_watcher", manager::WorkerKind::Unknown},
                            Case{"gpu_scheduler", manager::WorkerKind::Unknown},
                            Case{"", manager::WorkerKind::Unknown}}) {
    EXPECT_EQ(manager::kind_of(name), kind) << name;
    manager::WorkerInputs inputs;
    inputs.name = std::string(name);
    EXPECT_FALSE(manager::start_workers(std::move(inputs))) << name;
  }
}

TEST(WorkerManagerTest, TheRescanSignalIsOneAndKeepsARaiseForTheNextWait) {
  auto first = manager::shared_handle();
  EXPECT_EQ(first, manager::shared_handle());
  // The raise comes before anyone waits, so the wait with a zero timeout can succeed only if the
  // signal stores it; a bare condition variable would lose it.
  first->notify_one();
  EXPECT_TRUE(manager::shared_handle()->wait_for(std::chrono::milliseconds(0)));
}

TEST(WorkerPlanTest, SwitchesEnableTheirWorkers) {
  auto enabled = [](const AppFeatures& f) {
    std::vector<std::string_view> names;
    for (const auto& e : cli::worker_plan(f))
      if (e.enabled) names.push_back(e.name);
    return names;
  };
  EXPECT_EQ(cli::worker_plan(AppFeatures{}).size(), 15u);
  EXPECT_EQ(enabled(AppFeatures{}),
            (std::vector<std::string_view>{"media_watcher", "vault_sync", "reconciler",
                                           "questions_watcher", "breadcrumb_processor"}));
  // The ten values are positional, so a switch added at the end of AppFeatures keeps its default
  // here and its worker may be missing from the 15.
  AppFeatures all{true, true, true, true, true, true, true, true, true, true};
  EXPECT_EQ(enabled(all).size(), 15u);
  AppFeatures videos;
  videos.capture_videos = true;
  videos.transcribe_audio = true;
  videos.capture_breadcrumbs = true;
  auto names = enabled(videos);
  // The comparison covers order as well as names. Against the five defaults, photo_watcher and
  // gpu_scheduler are new; breadcrumb_processor was already on without its switch.
  EXPECT_EQ(names, (std::vector<std::string_view>{"media_watcher", "vault_sync", "photo_watcher",
                                                  "gpu_scheduler", "reconciler",
                                                  "questions_watcher", "breadcrumb_processor"}));
}

class WorkerLaunchTest : public test::TempEnvTest {};

TEST_F(WorkerLaunchTest, TheSupervisorTriesANewlyEnabledWorkerOnceAndReportsASwitchedOffOneOnce) {
  cli::WorkerLaunchContext context{
      root() / "Registry", root() / "Notes", root(), {}, DaemonState::create()};
  cli::SupervisorSets sets{{"media_watcher"}, {}, {}};
  AppFeatures on;
  on.time_reporting = true;
  testing::internal::CaptureStderr();
  // Two passes run with time_reporting on, then two with it off. Each message must appear once for
  // its pair of passes, which needs sets to carry over from call to call.
  cli::supervise_once(context, on, sets);
  cli::supervise_once(context, on, sets);
  cli::supervise_once(context, AppFeatures{}, sets);
  cli::supervise_once(context, AppFeatures{}, sets);
  auto err = testing::internal::GetCapturedStderr();
  auto count = [&](std::string_view line) {
    std::size_t n = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("  [worker] time_rollup_processor — not available on this platform\n"), 1u)
      << err;
  EXPECT_EQ(count("  [worker] time_rollup_processor — now disabled in config, but already running"),
            1u)
      << err;
  EXPECT_EQ(count("media_watcher"), 0u) << err;
  EXPECT_TRUE(context.state->worker_names.get().empty());
}

TEST_F(WorkerLaunchTest, NotesLinkIsTheEntrysOwnKind) {
  std::filesystem::create_directories(root() / "target");
  // No Notes entry exists yet, and that counts as not being a link.
  EXPECT_FALSE(cli::notes_folder_is_link(root()));
  std::filesystem::create_directory_symlink(root() / "target", root() / "Notes");
  EXPECT_TRUE(cli::notes_folder_is_link(root()));
}

}  // namespace
}  // namespace qm
