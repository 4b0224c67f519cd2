#pragma once
// How the benchmarks that load the real daemon time its GET /health: each
// request on a connection of its own, read to its end.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core-lib/daemon/http_test_client.hpp"

namespace qm::bench {

/// One GET /health in milliseconds, or 10,000 when it failed.
inline double timed_health(std::uint16_t port) {
  constexpr double kFailed = 10'000;
  auto t0 = std::chrono::steady_clock::now();
  auto request =
      fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  // Read to the end: the connection closes after the answer.
  auto answer = test::raw_exchange(port, request, "never in an answer");
  if (!answer.starts_with("HTTP/1.1 200 ")) return kFailed;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

/// The 95th percentile of `count` GET /health, one after another.
inline double health_p95_ms(std::uint16_t port, std::size_t count) {
  std::vector<double> times;
  for (std::size_t i = 0; i < count; ++i)
    times.push_back(timed_health(port));
  std::ranges::sort(times);
  return times[(count * 95 + 99) / 100 - 1];
}

}  // namespace qm::bench
