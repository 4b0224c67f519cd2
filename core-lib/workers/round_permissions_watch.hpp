#pragma once
// The questions watcher's round-permission step, run every 2 s: when the
// vault's refused-request queue exists, its refusals become cards in the
// active identity's questions folder.

#include <stop_token>

#include "workers/worker_manager.hpp"

namespace qm::round_permissions_watch {

/// One pass: the number of cards raised.
std::size_t pass();

/// The worker "questions_watcher" while its other steps are not part of the
/// build: pass() at once, then every 2 s.
void run(worker_manager::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::round_permissions_watch
