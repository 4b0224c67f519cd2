// The worker manager's table and the media watcher's rescan signal.

#include "workers/worker_manager.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Three outcomes are told apart: names with a body to run, names that are known but have no task,
// and unknown names. Matching is case-sensitive, so "Media_watcher" is unknown.
TEST(WorkerManagerTest, NamesMatchExactlyAndWorkersWithoutATaskStartNothing) {
  struct Case {
    std::string_view name;
    worker_manager::WorkerKind kind;
  };
  for (const char* built : {"media_watcher", "reconciler", "rollup_processor", "questions_watcher", "dreamer_cron"})
    EXPECT_EQ(worker_manager::kind_of(built), worker_manager::WorkerKind::Body) << built;
  for (auto [name, kind] : {
                            Case{"photo_watcher", worker_manager::WorkerKind::NoTask},
                            Case{"voice_watcher", worker_manager::WorkerKind::NoTask},
                            Case{"Media_watcher", worker_manager::WorkerKind::Unknown},
                            Case{"gpu_scheduler", worker_manager::WorkerKind::Unknown},
                            Case{"", worker_manager::WorkerKind::Unknown}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(worker_manager::kind_of(name), kind);
    // Built anew for each case because start_worker takes the inputs by move. Both NoTask and
    // Unknown must yield nothing.
    worker_types::WorkerInputs inputs;
    inputs.name = std::string(name);
    EXPECT_FALSE(worker_manager::start_worker(std::move(inputs)));
  }
}

TEST(WorkerManagerTest, TheRescanSignalIsOneAndKeepsARaiseForTheNextWait) {
  auto first = worker_types::media_rescan_signal();
  EXPECT_EQ(first, worker_types::media_rescan_signal());
  // Raised while nobody is waiting. The signal has to remember it, so the zero-length wait below
  // succeeds at once; a bare condition variable would lose it.
  first->notify_one();
  EXPECT_TRUE(worker_types::media_rescan_signal()->wait_for(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace qm
