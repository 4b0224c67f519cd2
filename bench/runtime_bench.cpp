// Costs of the runtime primitives: a spawned task's round trip and the
// broadcast channel's send path.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "utils/blocking.hpp"
#include "utils/broadcast.hpp"
#include "utils/task_pool.hpp"

static void BM_SpawnJoin(benchmark::State& state) {
  auto& pool = qm::task_pool::TaskPool::global();
  int i = 0;
  for (auto _ : state) {
    auto r = pool.spawn([i] { return i + 1; }).join();
    benchmark::DoNotOptimize(r);
    ++i;
  }
}
BENCHMARK(BM_SpawnJoin)->UseRealTime();

static void BM_SpawnJoinBatch(benchmark::State& state) {
  auto& pool = qm::task_pool::TaskPool::global();
  const auto batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<qm::task_pool::JoinHandle<int>> hs;
    hs.reserve(batch);
    for (int i = 0; i < batch; ++i)
      hs.push_back(pool.spawn([i] { return i; }));
    for (auto& h : hs)
      benchmark::DoNotOptimize(h.join());
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SpawnJoinBatch)->Arg(64)->UseRealTime();

static void BM_AwaitBlockingTask(benchmark::State& state) {
  for (auto _ : state) {
    auto r = qm::blocking::await_blocking_task([] { return 1; });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AwaitBlockingTask)->UseRealTime();

// Subscribers that never read: the sender keeps overwriting the ring, as it
// does for a stalled progress stream.
static void BM_BroadcastSend(benchmark::State& state) {
  qm::broadcast::Sender<std::string> tx(1024);
  std::vector<qm::broadcast::Receiver<std::string>> subscribers;
  for (int i = 0; i < state.range(0); ++i)
    subscribers.push_back(tx.subscribe());
  const std::string event = R"({"event":"registry-updated","payload":{"count":12}})";
  for (auto _ : state)
    benchmark::DoNotOptimize(tx.send(event));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastSend)->Arg(1)->Arg(8)->Arg(64);

// One sender, one reader on another thread draining as fast as it can.
static void BM_BroadcastSendWithReader(benchmark::State& state) {
  qm::broadcast::Sender<int> tx(1024);
  auto rx = tx.subscribe();
  std::stop_source stop;
  std::jthread reader([&rx, token = stop.get_token()] {
    while (rx.recv(token)) {
    }
  });
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(tx.send(i++));
  state.SetItemsProcessed(state.iterations());
  stop.request_stop();
}
BENCHMARK(BM_BroadcastSendWithReader)->UseRealTime();
