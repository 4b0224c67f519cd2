// The runtime watch: the in-flight registry, the request labels, the probe of
// GET /status and the decisions of one watch pass.

#include "daemon/runtime_watch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "daemon/routes.hpp"

namespace qm::runtime_watch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Covers the list of requests now being handled and the watch that turns failed probes and old
// heartbeats into log lines. The list is shared by the whole process, so each test ends the
// requests it registers, or later snapshots would show them. Tests of the list need real pauses,
// because entries are filtered by age in seconds. The watch decisions take their times as
// arguments and keep their memory in a WatchState, so they need no waiting. The last test probes a
// real server, first running and then stopped.
TEST(InflightRegistryTest, NumbersRiseAndSnapshotsListOldestFirst) {
  auto older = register_inflight("GET /slow");
  // Puts the older request past the 1 s filter used below while the younger one stays under it.
  std::this_thread::sleep_for(1100ms);
  auto younger = register_inflight("GET /slow");
  // Holds only while nothing else in the process registers a request between the two calls.
  EXPECT_EQ(younger, older + 1);
  auto all = inflight_snapshot(0);
  auto old_only = inflight_snapshot(1);
  ASSERT_EQ(old_only.size(), 1u);
  EXPECT_TRUE(old_only[0].starts_with("GET /slow 1.")) << old_only[0];
  EXPECT_TRUE(old_only[0].ends_with("s"));
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(all[0].starts_with("GET /slow 1.")) << all[0];
  unregister_inflight(older);
  // Ending a request twice, or ending a number that was never given out, has no effect.
  unregister_inflight(older);
  unregister_inflight(999'999'999);
  // The younger request is still registered but less than a second old, so the empty list shows
  // that the older one has gone.
  EXPECT_TRUE(inflight_snapshot(1).empty());
  unregister_inflight(younger);
}

TEST(InflightRegistryTest, RequestsFromManyThreadsAreEachListedOnceAndCanEndAnywhere) {
  constexpr int kThreads = 80;  // more than one per shard
  // Sized beforehand so that each thread writes only its own element and no lock is needed.
  std::vector<std::uint64_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(
        [&ids, i] { ids[static_cast<std::size_t>(i)] = register_inflight("GET /many"); });
  for (auto& t : threads)
    t.join();
  auto many = [] {
    auto all = inflight_snapshot(0);
    return std::count_if(all.begin(), all.end(),
                         [](auto& t) { return t.starts_with("GET /many "); });
  };
  EXPECT_EQ(many(), kThreads);
  std::ranges::sort(ids);
  // After sorting, equal numbers would stand side by side, so finding no such pair proves them all
  // different.
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());
  // Ended here, on a thread that registered none of them.
  for (auto id : ids)
    unregister_inflight(id);
  EXPECT_EQ(many(), 0);
}

TEST(InflightRegistryTest, LabelsDropTheQuery) {
  EXPECT_EQ(request_label("GET", "/status?x=1"), "GET /status");
  // An empty target is labelled as the root path.
  EXPECT_EQ(request_label("POST", ""), "POST /");
  EXPECT_EQ(request_label("GET", "/a/b"), "GET /a/b");
}

TEST(InflightRegistryTest, TrackedHandlersAreListedWhileTheyRun) {
  std::atomic<bool> release{false};
  auto handler = track_in_flight([&](const http::Request&) {
    // Keeps the handler running until the test has taken its snapshot.
    while (!release)
      std::this_thread::sleep_for(10ms);
    return http::Response::empty(204);
  });
  // Labelled with the path as the client sent it, not as it was decoded.
  http::Request request;
  request.path = "/held place";
  request.target = "/held%20place?x=1";
  std::thread call([&] { handler(request); });
  std::this_thread::sleep_for(1100ms);
  auto listed = inflight_snapshot(1);
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                          [](auto& t) { return t.starts_with("GET /held%20place "); }),
            1);
  release = true;
  call.join();
  EXPECT_TRUE(inflight_snapshot(0).empty() ||
              std::none_of(inflight_snapshot(0).begin(), inflight_snapshot(0).end(),
                           [](auto& t) { return t.starts_with("GET /held"); }));
}

TEST(WatchPassTest, TwoFailedProbesWarnOnceAndASuccessSaysSo) {
  WatchState state;
  auto t0 = Clock::now();
  // The first failure is only remembered; it takes a second in a row to warn.
  EXPECT_EQ(after_probe(state, fail("connect: refused"), 4000, 0, t0), std::nullopt);
  auto warned = after_probe(state, fail("answered HTTP/1.1 503"), 4000, 1500, t0 + 10s);
  ASSERT_TRUE(warned);
  EXPECT_TRUE(warned->starts_with(
      "runtime watch: /status on port 4000 did not answer twice (answered HTTP/1.1 503) "
      "while the runtime heartbeat is 1.5s old: requests in flight: ["))
      << *warned;
  // A third failure adds nothing, since the warning has already been given.
  EXPECT_EQ(after_probe(state, fail("read: timed out"), 4000, 0, t0 + 20s), std::nullopt);
  // The outage is counted from the warning at t0 + 10s, not from the first failure at t0: 40 - 10
  // = 30 s.
  EXPECT_EQ(after_probe(state, Status(), 4000, 0, t0 + 40s),
            "runtime watch: /status answers again after about 30s");
  EXPECT_EQ(after_probe(state, Status(), 4000, 0, t0 + 50s), std::nullopt);
  // One failure followed by a success says nothing.
  EXPECT_EQ(after_probe(state, fail("connect: refused"), 4000, 0, t0 + 60s), std::nullopt);
  EXPECT_EQ(after_probe(state, Status(), 4000, 0, t0 + 70s), std::nullopt);
}

TEST(WatchPassTest, AStallIsReportedOnceAndItsEnd) {
  WatchState state;
  // The limit is 8 s: 10,000 - 2,001 = 7,999 ms passes, while 10,000 - 2,000 = 8,000 ms on the
  // next line is a stall.
  EXPECT_EQ(after_heartbeat(state, 10'000, 2'001), std::nullopt);
  auto stalled = after_heartbeat(state, 10'000, 2'000);
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(stalled->starts_with(
      "runtime watch: the async runtime has run no task for 8.0s \u2014 requests in "
      "flight: ["))
      << *stalled;
  EXPECT_TRUE(state.stalled);
  EXPECT_EQ(after_heartbeat(state, 15'000, 2'000), std::nullopt);
  // The length runs from the last heartbeat before the stall, 22,000 - 2,000 = 20 s, not from the
  // report at 10,000.
  EXPECT_EQ(after_heartbeat(state, 22'000, 21'900),
            "runtime watch: the runtime is answering again after about 20s");
  EXPECT_FALSE(state.stalled);
}

TEST(WatchProbeTest, AnswersAgainstARealServerAndAClosedPort) {
  auto state = DaemonState::create();
  auto server = routes::start_server(state, http::ServerOptions{});
  ASSERT_TRUE(server) << server.error().display();
  auto port = (*server)->port();
  EXPECT_TRUE(probe_status(port));
  (*server)->stop();
  auto refused = probe_status(port);
  ASSERT_FALSE(refused);
  // The prefix tells a refused connection from a server that accepted and then failed to answer.
  EXPECT_TRUE(refused.error().display().starts_with("connect: ")) << refused.error().display();
}

}  // namespace
}  // namespace qm::runtime_watch
