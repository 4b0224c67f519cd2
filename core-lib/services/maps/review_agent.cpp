/*
 * Reviewing happens in two steps: review_command turns the prompt and the configuration into a
 * ReviewCommand, and run_review_agent starts it with the vault as working directory. A missing
 * agent, an unlisted permission mode or an odd model name is refused in the first step, before the
 * reviewer starts. The Claude Code arguments are the same for every backend; the backend decides
 * whether they go to claude directly or behind Ollama's launch arguments, and which variables are
 * set.
 */
#include "services/maps/review_agent.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/process.hpp"

namespace qm::review_agent {
using nlohmann::json;

namespace {

// The permission mode may be "acceptEdits", so it is this list that keeps the reviewer from
// writing: deny rules win over the mode. A further tool that can change files needs an entry here.
constexpr std::string_view kDenied[] = {
    "Edit",
    "Write",
    "NotebookEdit",
    "mcp__leadloom",
    "mcp__salesmith",
    "Bash(leadloom tool:*)",
    "Bash(salesmith tool:*)",
    "PowerShell(leadloomd tool:*)",
    "PowerShell(salesmithd tool:*)",
    "Bash(leadloomd tool:*)",
    "Bash(salesmithd tool:*)",
    // A reviewer that can run a shell can change anything: no shell at all.
    "Bash",
    "PowerShell",
};

// A mode missing here is refused, not replaced: "bypassPermissions" ends in an error.
constexpr std::string_view kPermissionModes[] = {"auto", "default", "plan", "acceptEdits", "dontAsk"};

constexpr std::uint16_t kLocalServerPort = 5413;

bool plain_model_name(std::string_view name) {
  // The parameter is unsigned char because std::isalnum is undefined for negative values, which
  // bytes above 127 can be as plain char.
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == ':' || c == '_' || c == '-' || c == '/';
  });
}

Status check_model(std::string_view name) {
  if (!plain_model_name(name)) return fail("the model name `{}` is not a plain model name", name);
  return {};
}

}  // namespace

std::string claude_review_settings() {
  json deny = json::array();
  for (const auto rule : kDenied) deny.push_back(rule);
  return codec::write_json_value({{"permissions", {{"deny", deny}}}});
}

Result<ReviewCommand> claude_review_command(std::string_view prompt, const AppConfig& config) {
  const auto claude = agent_lookup::find_agent_binary("claude");
  if (!claude) return fail("Claude Code is not installed, so the review cannot run");
  const std::string mode = app_config::dreamer_permission_mode(config);
  if (std::ranges::find(kPermissionModes, mode) == std::end(kPermissionModes))
    return fail("the permission mode `{}` is not one the review runs with", mode);
  // The prompt is a single argument, so quotes and line breaks in it need no escaping.
  std::vector<std::string> claude_args = {"-p", "--permission-mode", mode, "--settings", claude_review_settings(),
                                          std::string(prompt)};
  ReviewCommand command;
  switch (config.claude_backend) {
    case ClaudeBackend::OllamaLocal:
    case ClaudeBackend::OllamaCloud: {
      QM_TRY(check_model(config.claude_ollama_model));
      const auto ollama = ollama_sidecar::find_bundled_binary();
      command.program = ollama ? ollama->string() : std::string("ollama");
      // What follows "--" is meant for claude, not for Ollama, so the Claude Code arguments must
      // be appended after it.
      command.args = {"launch", "claude", "--model", config.claude_ollama_model, "--"};
      command.args.insert(command.args.end(), claude_args.begin(), claude_args.end());
      command.env["OLLAMA_HOST"] = fmt::format("127.0.0.1:{}", ollama_sidecar::read_port_file().value_or(21434));
      return command;
    }
    case ClaudeBackend::SwiftlmLocal:
      QM_TRY(check_model(config.claude_swiftlm_model));
      command.env["ANTHROPIC_BASE_URL"] = fmt::format("http://127.0.0.1:{}", kLocalServerPort);
      // Here the model travels in a variable, and claude itself is started by the shared lines
      // after the switch.
      command.env["CLAUDE_LOCAL_MODEL"] = config.claude_swiftlm_model;
      break;
    case ClaudeBackend::Anthropic:
      break;
  }
  command.program = *claude;
  command.args = std::move(claude_args);
  return command;
}

Result<ReviewCommand> codex_review_command(std::string_view prompt) {
  const auto codex = agent_lookup::find_agent_binary("codex");
  if (!codex) return fail("Codex is not installed, so the review cannot run");
  return ReviewCommand{*codex, {"exec", "--skip-git-repo-check", "-s", "read-only", std::string(prompt)}, {}};
}

Result<ReviewCommand> review_command(std::string_view prompt, const AppConfig& config) {
  if (config.agent_harness == AgentHarnessKind::Codex) return codex_review_command(prompt);
  return claude_review_command(prompt, config);
}

Result<std::string> run_review_agent(const ReviewCommand& command, const std::filesystem::path& vault,
                                     std::chrono::milliseconds time_limit) {
  process::RunOptions options;
  options.env.set = command.env;
  options.working_dir = vault;
  options.time_limit = time_limit;
  options.terminal = process::Terminal::Detached;
  auto run = process::run(command.program, command.args, options);
  if (!run) return fail("the review pass could not start: {}", run.error().display());
  // Tested before the output is read, so that the partial text of a run cut short is never
  // answered as a review. Whole minutes are shown: 900 seconds read as 15.
  if (run->timed_out)
    return fail("the review pass took more than {} minutes",
                std::chrono::duration_cast<std::chrono::minutes>(time_limit).count());
  const std::string out = unicode::to_utf8_lossy(run->stdout_text);
  // Printed text counts even with a failing exit; a successful exit with nothing printed answers
  // that empty text, which the caller must expect.
  if (run->status.success() || !unicode::trim_white_space(out).empty()) return out;
  return fail("the review pass failed: {}", unicode::trim_white_space(unicode::to_utf8_lossy(run->stderr_text)));
}

}  // namespace qm::review_agent
