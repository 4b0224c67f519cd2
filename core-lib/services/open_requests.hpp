#pragma once
// Wishes that the desktop application open something for the person (a
// transcription, files to review): a short list in the daemon's memory that
// routes and tools add to and the application reads. Lost when the daemon
// stops.

#include <optional>
#include <string>
#include <vector>

#include "records/support_records.hpp"

namespace qm::open_requests {

/// How many of the newest requests the list keeps.
inline constexpr std::size_t kKept = 20;

/// Appends a request numbered one past the last (never reused within the
/// process) and stamped with the current UTC time; answers a copy of it.
support_records::ReviewRequest queue_open_request(std::string kind,
                                                  std::optional<std::string> title,
                                                  std::vector<std::string> files,
                                                  std::optional<std::string> preview);

/// The kept requests, oldest first.
std::vector<support_records::ReviewRequest> list_open_requests();

}  // namespace qm::open_requests
