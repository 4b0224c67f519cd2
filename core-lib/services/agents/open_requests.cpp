/*
 * Keeps a bounded first-in, first-out queue in one process-wide object that is guarded by its own
 * mutex. Adding a request numbers it and drops the oldest beyond the limit under a single lock.
 * Reading copies the queue out and removes nothing, so repeated reads can return the same
 * requests.
 */
#include "services/agents/open_requests.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "base/utc_time.hpp"
#include "utils/frontmatter.hpp"

namespace qm::open_requests {
namespace {

struct Pending {
  std::mutex mutex;
  std::uint64_t last_id = 0;
  std::deque<support_records::ReviewRequest> requests;
};

Pending& pending() {
  static Pending list;
  return list;
}

}  // namespace

support_records::ReviewRequest queue_open_request(std::string kind,
                                                  std::optional<std::string> title,
                                                  std::vector<std::string> files,
                                                  std::optional<std::string> preview) {
  auto now = utc_time::now();
  auto& list = pending();
  std::lock_guard lock(list.mutex);
  support_records::ReviewRequest request{++list.last_id,     std::move(kind),
                                         std::move(title),   std::move(files),
                                         std::move(preview), utc_time::rfc3339(now, utc_time::Suffix::PlusZero)};
  list.requests.push_back(request);
  // Ids keep counting after a drop: the 21st request pushes out id 1 and leaves ids 2 to 21.
  while (list.requests.size() > kMaxPending)
    list.requests.pop_front();
  return request;
}

std::vector<support_records::ReviewRequest> pending_requests() {
  auto& list = pending();
  std::lock_guard lock(list.mutex);
  return {list.requests.begin(), list.requests.end()};
}

}  // namespace qm::open_requests
