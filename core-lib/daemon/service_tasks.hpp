#pragma once
// The two service tasks that end a continuous daemon: the shutdown signal
// task (a stop signal or the end of the desktop application) and the idle
// self-reaper. Both set the stop request, remove the port file while it
// still names this daemon's port (the state's bound port), and end the
// process with code 0.

#include <cstdint>
#include <memory>
#include <optional>

#include "daemon/daemon_state.hpp"
#include "utils/app_process_watch.hpp"

namespace qm::service_tasks {

/// Installs the stop-signal handlers now (so a signal that comes before the
/// task runs is kept) and starts the task on a thread of its own. It waits
/// for the first stop reason, then logs, prints "Shutting down (...)...",
/// sets the stop request, removes the port file, reaps the vault's browser
/// sessions (at most 3 s), waits 200 ms and ends the process with code 0.
void start_shutdown_signal_task(std::optional<app_process_watch::AppProcess> app,
                                std::shared_ptr<DaemonState> state);

/// Starts the idle self-reaper: after `idle_secs` (1 when 0) of idleness (no
/// progress subscriber, no queued GPU work, no transcription), counted in
/// whole ticks of 5 s, it prints its line, sets the stop request, removes
/// the port file and ends the process with code 0. It ends quietly once the
/// stop request is set by someone else.
void start_idle_reaper_task(std::shared_ptr<DaemonState> state, std::uint64_t idle_secs);

}  // namespace qm::service_tasks
