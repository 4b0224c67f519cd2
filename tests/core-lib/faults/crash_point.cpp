/*
 * Counts the changes reported by the fault layers and, once the armed number is reached, kills its
 * own process before that change happens.
 */
#include "core-lib/faults/crash_point.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace qm::test::crash_point {
namespace {
std::atomic<int> g_kill_at = 0;
std::atomic<int> g_changes = 0;
}  // namespace

void arm(int nth) {
  g_changes = 0;
  g_kill_at = nth;
}

void before_change() {
  const int n = ++g_changes;
  if (g_kill_at > 0 && n >= g_kill_at) ::kill(::getpid(), SIGKILL);
}

int changes() {
  return g_changes;
}

}  // namespace qm::test::crash_point
