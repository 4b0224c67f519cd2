#pragma once
// Small stand-ins for the handles the daemon state holds.

#include <cstdint>

#include "daemon/daemon_state.hpp"

namespace qm::test {

/// A GPU queue that always holds `n` requests.
class FixedQueue final : public GpuQueue {
 public:
  explicit FixedQueue(std::uint64_t n) : n_(n) {}
  std::uint64_t queued_total() override { return n_; }

 private:
  std::uint64_t n_;
};

}  // namespace qm::test
