/*
 * Runs the installed browser-automation command once with "launch", waits for it and turns each
 * way it can fail into its own error text.
 */
#include "integrations/browser_automation.hpp"

#include "base/unicode.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/process.hpp"

namespace qm::browser_automation {

Status start_browser_automation(std::chrono::milliseconds deadline) {
  const auto program = agent_lookup::which("browser-automation");
  if (!program) return fail("browser-automation is not installed");
  process::RunOptions options;
  options.time_limit = deadline;
  options.output_cap = 64 * 1024;
  auto ran = process::run(*program, {"launch"}, options);
  if (!ran) return fail("could not run browser-automation: {}", ran.error().display());
  // Tested before the exit status, so a run cut off by the deadline is reported as that and not by
  // how it ended.
  if (ran->timed_out)
    return fail("browser-automation launch did not finish within {} s",
                std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
  if (ran->status.success()) return {};
  // 127 is the code by which shells and env report a command they could not find.
  if (ran->status.code == 127) return fail("browser-automation is not installed");
  const std::string status =
      ran->status.code ? fmt::format("exit code: {}", *ran->status.code) : ran->status.describe();
  return fail("browser-automation launch exited {}: {}", status, unicode::to_utf8_lossy(ran->stderr_text));
}

}  // namespace qm::browser_automation
