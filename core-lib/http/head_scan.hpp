#pragma once
// Internal to the server: follows a request head as its bytes arrive, so that
// an oversized or malformed head is refused as soon as that shows, not once
// it is whole.

#include <cstddef>
#include <string_view>

#include "http/server.hpp"

namespace qm::http {

/// A refusal of a request that never reached its route.
struct HeadRefusal {
  int status;
  std::string_view text;
};

/// Checks what the HTTP library's own parser lets through or sees only late:
/// lines ending in CRLF only, no folded fields, and the size limits. One
/// scanner follows one head; a fresh one follows the next.
class HeadScan {
 public:
  enum class State { Incomplete, Complete, Refused };

  /// Scans the bytes of `data` not yet seen (`data` is the head so far, from
  /// its first byte).
  State advance(std::string_view data, const HeadLimits& limits);

  /// The head's length once complete.
  std::size_t end() const { return end_; }
  const HeadRefusal& refusal() const { return refusal_; }

 private:
  State refuse(int status, std::string_view text);

  std::size_t scanned_ = 0, line_start_ = 0, end_ = 0, fields_ = 0;
  bool request_line_done_ = false;
  HeadRefusal refusal_{0, {}};
};

}  // namespace qm::http
