#pragma once
// A loopback port that nothing listens on right now, for a server a test
// starts itself (the system picks it, so parallel tests do not collide).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::test {

std::uint16_t free_loopback_port();

/// `count` distinct loopback ports that nothing listens on right now (held
/// all at once while they are chosen).
std::vector<std::uint16_t> free_loopback_ports(std::size_t count);

}  // namespace qm::test
