#pragma once
// The automation Chrome of the outside `browser-automation` command, started
// before a Codex session exists: a session cannot see other processes, so it
// cannot tell its own Chrome from another account's, and the command's own
// launch inside the session would misjudge it.

#include <chrono>

#include "base/error.hpp"

namespace qm::browser_automation {

inline constexpr std::chrono::seconds kLaunchDeadline{90};

/// Runs "browser-automation launch" (standard output dropped) and waits at
/// most `deadline`. Errors: "browser-automation is not installed",
/// "could not run browser-automation: {}",
/// "browser-automation launch exited {}: {}" (status and standard error),
/// "browser-automation launch did not finish within 90 s" (it is killed).
Status start_browser_automation(std::chrono::milliseconds deadline = kLaunchDeadline);

}  // namespace qm::browser_automation
