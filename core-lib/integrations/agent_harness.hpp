#pragma once
// What differs between the two agent programs when the daemon watches or
// prods a running agent: Claude Code and Codex behind one interface, chosen
// from the configuration on every call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_screen.hpp"

namespace qm::agent_harness {

/// A first-run question of the agent: answered by Enter, or by the option
/// that trusts the folder.
struct FirstRunPrompt {
  std::string_view name;
  bool (*on_screen)(std::string_view screen);
  bool answered_by_enter;
};

inline constexpr std::string_view kStallPrompt =
    "Your last step stopped moving for ten minutes — a request that never answered, or a turn "
    "that ended without asking or finishing — so it was interrupted. Carry on from where your "
    "notes say you are. If a sign-in has expired, ask for it again with a login card. If you are "
    "done, signal that you are done.";

class AgentHarness {
 public:
  virtual ~AgentHarness() = default;
  virtual std::string_view name() const = 0;
  virtual bool is_signed_out(std::string_view screen) const = 0;
  virtual std::optional<agent_screen::UsageLimitNotice> usage_limit(std::string_view screen,
                                                                    std::int64_t now) const = 0;
  virtual std::string_view usage_reset_prompt() const = 0;
  virtual bool is_working(std::string_view screen) const = 0;
  /// The agent's input box shows, ready for a typed message.
  virtual bool prompt_ready(std::string_view screen) const = 0;
  virtual bool has_dismissable_prompt(std::string_view screen) const = 0;
  virtual bool prompt_wants_enter(std::string_view screen) const = 0;
  virtual std::vector<FirstRunPrompt> first_run_prompts() const = 0;
  std::string_view stall_prompt() const { return kStallPrompt; }
  std::optional<std::string> latest_activity(std::string_view screen) const {
    return agent_screen::latest_activity(screen);
  }
};

const AgentHarness& claude_code();
const AgentHarness& codex();

/// The harness of the configured agent; Claude Code when the configuration
/// cannot be read.
const AgentHarness& configured();

}  // namespace qm::agent_harness
