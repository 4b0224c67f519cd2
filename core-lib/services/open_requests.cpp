/*
 * Keeps a short in-memory list of requests, shared by the whole process and guarded by one mutex.
 * Queueing numbers, stamps and appends under a single lock, so the ids in the list rise from
 * oldest to newest.
 */
#include "services/open_requests.hpp"

#include <chrono>
#include <deque>
#include <mutex>

#include "utils/frontmatter.hpp"

namespace qm::open_requests {
namespace {

struct OpenRequestList {
  std::mutex mutex;
  std::uint64_t last_id = 0;
  std::deque<support_records::ReviewRequest> requests;
};

// Created on first use; the language makes that initialisation happen once even when threads race.
OpenRequestList& open_request_list() {
  static OpenRequestList list;
  return list;
}

}  // namespace

support_records::ReviewRequest queue_open_request(std::string kind,
                                                  std::optional<std::string> title,
                                                  std::vector<std::string> files,
                                                  std::optional<std::string> preview) {
  auto& list = open_request_list();
  std::lock_guard lock(list.mutex);
  support_records::ReviewRequest request{
      ++list.last_id,
      std::move(kind),
      std::move(title),
      std::move(files),
      std::move(preview),
      frontmatter::utc_text(std::chrono::time_point_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now()))};
  list.requests.push_back(request);
  // Drops from the front: with 20 kept, request 21 pushes out request 1.
  while (list.requests.size() > kKept)
    list.requests.pop_front();
  return request;
}

std::vector<support_records::ReviewRequest> list_open_requests() {
  auto& list = open_request_list();
  std::lock_guard lock(list.mutex);
  // A copy, so the caller reads it without holding the lock.
  return {list.requests.begin(), list.requests.end()};
}

}  // namespace qm::open_requests
