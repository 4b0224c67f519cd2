#pragma once
// A loopback port that nothing listens on right now, for a server a test
// starts itself (the system picks it, so parallel tests do not collide).

#include <cstdint>

namespace qm::test {

std::uint16_t free_loopback_port();

}  // namespace qm::test
