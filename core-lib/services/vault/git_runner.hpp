#pragma once
// Runs the git program on the vault: an argument list, a fixed environment
// (English messages, no prompt on a terminal or for an SSH passphrase, no
// terminal at all, standard input from the null device), both output streams
// collected, and a time limit after which the program is stopped.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm::git_runner {

inline constexpr std::chrono::seconds kTimeLimit{300};

/// The git program, looked up once per process: "git" in PATH when
/// "git --version" runs and exits with status 0, none otherwise.
std::optional<std::filesystem::path> installed_git();

/// Runs `git -C root args...`; its standard output when it exits with 0.
/// Errors: "no git command on this Mac" (no program), "cannot run {}",
/// "git {} took longer than {}s and was stopped", "git {}: {}" (the
/// arguments, the standard error trimmed).
Result<std::string> run(const std::optional<std::filesystem::path>& git,
                        const std::filesystem::path& root, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit = kTimeLimit);

/// Asks git's credential helpers for a user name and password for a URL
/// (`git credential fill`); none when no helper knows one.
struct Credential {
  std::string username, password;
};
Result<Credential> credential_fill(const std::optional<std::filesystem::path>& git,
                                   const std::filesystem::path& root, const std::string& url,
                                   const std::optional<std::string>& username);

}  // namespace qm::git_runner
