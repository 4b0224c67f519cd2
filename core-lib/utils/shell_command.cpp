/*
 * Picks the shell for a platform and runs the command line with it through process::run, as a task
 * for the blocking pool, with this module's own output cap and time limit.
 */
#include "utils/shell_command.hpp"

#include "utils/blocking.hpp"

namespace qm::shell_command {

ShellInvocation shell_invocation(const std::string& command_line, Platform platform) {
  if (platform == Platform::Windows) {
    // The line stays one argument, so its spaces and quotes reach the shell untouched.
    return {"powershell.exe", {"-NoProfile", "-Command", command_line}};
  }
  return {"/bin/bash", {"-lc", command_line}};
}

Result<process::Output> run_shell_command(const std::string& command_line,
                                          const std::filesystem::path& working_dir,
                                          Platform platform) {
  auto invocation = shell_invocation(command_line, platform);
  process::RunOptions options;
  options.working_dir = working_dir;
  options.output_cap = kShellOutputCap;
  options.time_limit = kShellCommandTimeLimit;
  // Both values move into the task, which then owns all that it reads.
  return blocking::await_blocking_task(
      [invocation = std::move(invocation), options = std::move(options)] {
        return process::run(invocation.program, invocation.args, options);
      });
}

}  // namespace qm::shell_command
