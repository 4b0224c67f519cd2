#pragma once
// The requests for the desktop application to open files in its own views
// (review pages, transcriptions): a process-wide list that the application
// collects. Only the 20 newest are kept.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/support_records.hpp"

namespace qm::open_requests {

inline constexpr std::size_t kMaxPending = 20;

/// Appends one request and answers a copy of it. Ids count from 1 for the
/// life of the process; "at" is the time of queueing.
support_records::ReviewRequest queue_open_request(std::string kind,
                                                  std::optional<std::string> title,
                                                  std::vector<std::string> files,
                                                  std::optional<std::string> preview);

/// The pending requests, oldest first.
std::vector<support_records::ReviewRequest> pending_requests();

}  // namespace qm::open_requests
