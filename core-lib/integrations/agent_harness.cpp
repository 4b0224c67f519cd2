/*
 * Ties each agent program to the screen tests that recognise its states, so that callers can work
 * through one interface. The two classes hold no data and forward the captured text to functions
 * in `agent_screen`; the answers depend only on the arguments. `configured` reads the
 * configuration and returns one of two shared instances.
 */
#include "integrations/agent_harness.hpp"

#include "utils/config_service.hpp"

namespace qm::agent_harness {
namespace {

class ClaudeCodeHarness final : public AgentHarness {
 public:
  std::string_view name() const override { return "claude-code"; }
  bool is_signed_out(std::string_view screen) const override {
    return agent_screen::claude_signed_out(screen);
  }
  std::optional<agent_screen::UsageLimitNotice> usage_limit(std::string_view screen,
                                                            std::int64_t now) const override {
    return agent_screen::claude_usage_limit(screen, now);
  }
  std::string_view usage_reset_prompt() const override {
    return "Your Claude usage limit has reset — continue the workflow exactly where you left off.";
  }
  bool is_working(std::string_view screen) const override {
    return agent_screen::claude_is_working(screen);
  }
  bool prompt_ready(std::string_view screen) const override {
    return agent_screen::claude_prompt_ready(screen);
  }
  bool has_dismissable_prompt(std::string_view screen) const override {
    return agent_screen::claude_dismissable_prompt(screen);
  }
  bool prompt_wants_enter(std::string_view screen) const override {
    return agent_screen::claude_prompt_wants_enter(screen);
  }
  // The flag tells how the question is answered: Enter accepts the theme picker, while the trust
  // question needs its trusting option chosen.
  std::vector<FirstRunPrompt> first_run_prompts() const override {
    return {{"theme picker", &agent_screen::claude_theme_picker, true},
            {"folder trust", &agent_screen::claude_folder_trust, false}};
  }
};

class CodexHarness final : public AgentHarness {
 public:
  std::string_view name() const override { return "codex"; }
  bool is_signed_out(std::string_view screen) const override {
    return agent_screen::codex_signed_out(screen);
  }
  std::optional<agent_screen::UsageLimitNotice> usage_limit(std::string_view screen,
                                                            std::int64_t now) const override {
    return agent_screen::codex_usage_limit(screen, now);
  }
  std::string_view usage_reset_prompt() const override {
    return "Your usage limit has reset — continue the workflow exactly where you left off.";
  }
  bool is_working(std::string_view screen) const override {
    return agent_screen::codex_is_working(screen);
  }
  bool prompt_ready(std::string_view screen) const override {
    return agent_screen::codex_prompt_ready(screen);
  }
  // The rate-limit question, which offers to keep the current model, is the one dismissable prompt
  // known for Codex.
  bool has_dismissable_prompt(std::string_view screen) const override {
    return agent_screen::codex_rate_limit_prompt(screen);
  }
  // The screen is not looked at: no Codex prompt is reported as wanting Enter here.
  bool prompt_wants_enter(std::string_view) const override { return false; }
  std::vector<FirstRunPrompt> first_run_prompts() const override {
    return {{"codex folder trust", &agent_screen::codex_folder_trust, true}};
  }
};

}  // namespace

// The instance is created on the first call, which C++ makes thread-safe, and lives until the
// program ends, so callers may keep the reference.
const AgentHarness& claude_code() {
  static const ClaudeCodeHarness harness;
  return harness;
}

const AgentHarness& codex() {
  static const CodexHarness harness;
  return harness;
}

// The configuration is loaded on each call, so a changed setting shows at the next call, while a
// reference obtained earlier still names the previous agent. A failed load and any kind other than
// Codex both give Claude Code.
const AgentHarness& configured() {
  auto config = config_service::load_config();
  if (config && config->agent_harness == AgentHarnessKind::Codex) return codex();
  return claude_code();
}

}  // namespace qm::agent_harness
