#pragma once
// Runs one of the person's own shell command lines (the review pass of
// outgoing drafts) on the blocking pool.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "utils/platform.hpp"
#include "utils/process.hpp"

namespace qm::shell_command {

/// A shell command may run this long before its process group is killed.
inline constexpr std::chrono::minutes kShellCommandTimeLimit{10};
/// Bytes kept of each of standard output and standard error.
inline constexpr std::size_t kShellOutputCap = 4 * 1024 * 1024;

struct ShellInvocation {
  std::string program;
  std::vector<std::string> args;  // the command line is the last, unchanged
};

/// Windows: powershell.exe -NoProfile -Command LINE; elsewhere /bin/bash -lc LINE.
ShellInvocation shell_invocation(const std::string& command_line, Platform platform);

/// Runs the command line in `working_dir` with standard input closed, on the
/// blocking pool, and answers its exit status and output. Only a failure to
/// start the shell is an error; a non-zero exit is the caller's to judge.
Result<process::Output> run_shell_command(const std::string& command_line,
                                          const std::filesystem::path& working_dir,
                                          Platform platform = kCurrentPlatform);

}  // namespace qm::shell_command
