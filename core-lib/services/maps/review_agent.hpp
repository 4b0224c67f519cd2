#pragma once
// The second, read-only agent of the outgoing review: one run of Codex in its
// read-only sandbox, or of Claude Code in print mode with every tool that
// writes or runs a shell denied (Bash and PowerShell whole). It runs from an
// argument list, never a shell line: configuration values (backend, models,
// permission mode) go into arguments and environment variables only, and
// the mode is one of a fixed set, the model names plain names. After 900
// seconds its process group is killed.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/app_config.hpp"

namespace qm::review_agent {

inline constexpr std::chrono::seconds kTimeLimit{900};

/// What is started: a program, its arguments, and variables set for it.
struct ReviewCommand {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

/// Claude Code's settings for the reviewer: {"permissions": {"deny": [...]}}.
std::string claude_review_settings();
/// The Claude Code run for the configuration's backend. Errors: "Claude
/// Code is not installed, so the review cannot run", "the permission mode
/// `{}` is not one the review runs with", "the model name `{}` is not a
/// plain model name".
Result<ReviewCommand> claude_review_command(std::string_view prompt, const AppConfig& config);
/// Codex in its read-only sandbox. Error: "Codex is not installed, so the
/// review cannot run".
Result<ReviewCommand> codex_review_command(std::string_view prompt);
/// The configured agent's run (Claude Code when the configuration names no
/// Codex).
Result<ReviewCommand> review_command(std::string_view prompt, const AppConfig& config);

/// Runs the reviewer in the vault and answers what it printed. Errors: "the
/// review pass could not start: {}", "the review pass took more than {}
/// minutes", "the review pass failed: {}" (nothing printed and a failing
/// exit, with its standard error).
Result<std::string> run_review_agent(const ReviewCommand& command, const std::filesystem::path& vault,
                                     std::chrono::milliseconds time_limit = kTimeLimit);

}  // namespace qm::review_agent
