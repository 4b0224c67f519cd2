/*
 * Starts the git command with an environment and time limit built in one place, and turns the way
 * it ended into either its output or an error text. A caller gets the program from installed_git
 * and hands it to run or credential_fill, which both refuse an absent one before starting
 * anything.
 */
#include "services/vault/git_runner.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "utils/process.hpp"

namespace qm::git_runner {
namespace {

// Takes away the ways git could wait for someone to type: its own prompt, the terminal, the
// askpass programs, and ssh's questions, which batch mode turns into failures.
process::RunOptions git_options(std::chrono::milliseconds limit) {
  process::RunOptions options;
  const char* path = std::getenv("PATH");
  options.env.set = {
      {"PATH", path != nullptr && unicode::is_valid_utf8(path) ? path : ""},
      // The runner reads git's English messages.
      {"LC_ALL", "C"},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"},
      {"GIT_LFS_SKIP_PUSH_LOCK_VERIFY", "1"},
  };
  // An inherited GIT_DIR, GIT_WORK_TREE or GIT_INDEX_FILE would take precedence over the
  // repository that -C leads to.
  options.env.remove = {"GIT_ASKPASS", "SSH_ASKPASS", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"};
  options.terminal = process::Terminal::Detached;
  options.time_limit = limit;
  return options;
}

}  // namespace

std::optional<std::filesystem::path> installed_git() {
  // Filled by the first call and then kept, a missing git included, so one installed later is seen
  // only after a restart.
  static const std::optional<std::filesystem::path> found =
      []() -> std::optional<std::filesystem::path> {
    auto program = process::find_in_path("git");
    if (!program) return std::nullopt;
    auto ran =
        process::run(program->string(), {"--version"}, git_options(std::chrono::seconds(30)));
    if (!ran || !ran->status.success()) return std::nullopt;
    return program;
  }();
  return found;
}

Result<std::string> run(const std::optional<std::filesystem::path>& git,
                        const std::filesystem::path& root, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit) {
  if (!git) return fail("no git command on this Mac");
  std::vector<std::string> full{"-C", root.string()};
  full.insert(full.end(), args.begin(), args.end());
  auto ran = process::run(git->string(), full, git_options(limit));
  if (!ran)
    return fail(std::move(ran.error()).context(fmt::format("cannot run {}", git->string())));
  // Asked before the exit status, so that a stopped run is reported with its limit. The cast drops
  // fractions: 1500 ms reads as 1s.
  if (ran->timed_out)
    return fail("git {} took longer than {}s and was stopped", fmt::join(args, " "),
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  if (!ran->status.success())
    return fail("git {}: {}", fmt::join(args, " "), unicode::trim_white_space(ran->stderr_text));
  return std::move(ran->stdout_text);
}

Result<Credential> credential_fill(const std::optional<std::filesystem::path>& git,
                                   const std::filesystem::path& root, const std::string& url,
                                   const std::optional<std::string>& username) {
  if (!git) return fail("no git command on this Mac to ask for credentials");
  // git reads key=value lines up to the empty line that ends the request.
  std::string request = "url=" + url + "\n";
  if (username) request += "username=" + *username + "\n";
  request += "\n";
  auto options = git_options(std::chrono::seconds(60));
  options.stdin_data = request;
  auto ran = process::run(git->string(), {"-C", root.string(), "credential", "fill"}, options);
  if (!ran) return fail(std::move(ran.error()).context("cannot run git credential fill"));
  if (!ran->status.success())
    return fail("no credential helper knows {}: {}", url,
                unicode::trim_white_space(ran->stderr_text));
  Credential credential;
  std::string_view text = ran->stdout_text;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Both prefixes are 9 characters long and only they are cut, so a password holding "=" stays
    // whole.
    if (line.starts_with("username=")) credential.username = line.substr(9);
    if (line.starts_with("password=")) credential.password = line.substr(9);
  }
  // A user name alone is not enough: an answer without a password counts as none.
  if (credential.password.empty()) return fail("no credential helper knows {}", url);
  return credential;
}

}  // namespace qm::git_runner
