#pragma once
// The questions watcher's round-permission step, run on each of its passes:
// when the vault's refused-request queue exists, its refusals become cards
// in the active identity's questions folder.

#include <cstddef>

namespace qm::round_permissions_watch {

/// One pass: the number of cards raised.
std::size_t pass();

}  // namespace qm::round_permissions_watch
