#pragma once
// Small stand-ins for the handles the daemon state holds.

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/daemon_state.hpp"

namespace qm::test {

/// A GPU queue that always holds `n` requests, `vlm` of them captions, and
/// runs the job `active` (none: idle).
class FixedQueue final : public GpuQueue {
 public:
  explicit FixedQueue(std::uint64_t n, std::uint64_t vlm = 0,
                      std::optional<std::string> active = std::nullopt)
      : n_(n), vlm_(vlm), active_(std::move(active)) {}
  std::uint64_t queued_total() override { return n_; }
  std::uint64_t vlm_waiting() override { return vlm_; }
  std::optional<std::string> active_label() override { return active_; }

 private:
  std::uint64_t n_;
  std::uint64_t vlm_;
  std::optional<std::string> active_;
};

}  // namespace qm::test
