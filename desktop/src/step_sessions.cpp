/*
 * Drives set-up sessions on one named tmux server: names are built from a step, checked, then
 * handed to a single runner that adds the server option. A check that fails stops the call before
 * tmux starts.
 */
#include "step_sessions.hpp"

#include <fmt/format.h>

#include "codec/json_text.hpp"
#include "utils/process.hpp"

namespace qm::step_sessions {
namespace {

// The daemon's tmux server: the application's steps and the daemon's
// sessions are listed and attached the same way.
constexpr std::string_view kServer = "quillmere";

Result<process::Output> tmux(std::vector<std::string> args) {
  // tmux takes "-L" as a global option, so it has to stand before the command word.
  args.insert(args.begin(), {"-L", std::string(kServer)});
  process::RunOptions options;
  // An application started inside a tmux pane inherits these, and tmux would take that pane as its
  // context.
  options.env.remove = {"TMUX", "TMUX_PANE"};
  options.time_limit = std::chrono::seconds(10);
  options.output_cap = 64 * 1024;
  return process::run("tmux", args, options);
}

}  // namespace

std::string step_session_name(std::string_view step) { return fmt::format("quillmere-{}", step); }

Status check_session_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 199;
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_');
  if (!ok) {
    std::string quoted;
    codec::append_json_string(quoted, name);
    return fail(fmt::format("not a session name: {}", quoted));
  }
  return {};
}

Result<bool> has_session(std::string_view name) {
  QM_TRY(check_session_name(name));
  // The "=" turns off tmux's prefix matching, so "quillmere-in" does not find "quillmere-install".
  auto out = QM_TRY(tmux({"has-session", "-t", fmt::format("={}", name)}));
  return out.status.success();
}

Status kill_session(std::string_view name) {
  QM_TRY(check_session_name(name));
  // The exit status is dropped, which is why an absent session still counts as ended.
  QM_TRY(tmux({"kill-session", "-t", fmt::format("={}", name)}));
  return {};
}

}  // namespace qm::step_sessions
