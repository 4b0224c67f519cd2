#pragma once
// Starting an agent round: the one start behind the round trigger route (and
// so the app and the MCP tool, which ask through it), the scheduler's daily
// round and its passes, and the questions watcher. A start passes the consent
// gate, may adopt the live round of its kind and target, and ends by starting
// the agent's session in tmux; a start that fails against a period records
// the interrupted run on that period's close.
//
// The caller writes the round's instruction; this start only names the round
// after its kind, period and map.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "decisions/round_cadence.hpp"
#include "services/agents/agent_launch.hpp"
#include "utils/app_events.hpp"

namespace qm::round_start {

/// What a start does when a round of its kind and target already runs.
enum class IfRunning {
  Adopt,         // answer the live round instead of starting a second
  StartAnother,  // start a new round beside it (the daily round)
};

/// One round start.
struct Request {
  std::filesystem::path vault;
  /// The agent program ("claude" or a path); empty: the one found.
  std::string engine;
  round_cadence::Cadence kind = round_cadence::Cadence::Narrative;
  /// Names the round when it is a period slug (trimmed).
  std::optional<std::string> period;
  /// Names the round when it is a slug.
  std::optional<std::string> map;
  /// The instruction the round starts with.
  std::string prompt;
  /// The edition whose consent card the gate raises.
  product_editions::Edition edition = product_editions::Edition::Quillmere;
  IfRunning if_running = IfRunning::Adopt;
  agent_launch::EntityTools entity_tools = agent_launch::EntityTools::Offered;
};

/// Why a round did not start.
enum class Refusal {
  UnknownKind,     // the caller named no kind of round
  ConsentPending,  // the person has not allowed the agent to work as them yet
  LaunchFailed,    // the agent's session could not be started
};

/// How a start ended.
struct Outcome {
  enum class State { Started, AlreadyRunning, Refused };
  State state = State::Refused;
  /// The session started or adopted.
  std::string session;
  /// Set when refused.
  Refusal reason = Refusal::LaunchFailed;
  /// The refusal with its causes; set exactly when refused.
  std::optional<Error> error;

  static Outcome started(std::string session);
  static Outcome already_running(std::string session);
  static Outcome refused(Refusal reason, Error error);

  bool is_refused() const { return state == State::Refused; }
  /// "Dreamer session spawned: NAME" or "Already running: NAME", as the logs
  /// and the trigger's events name a start; empty when refused.
  std::string summary() const;
};

/// Starts (or adopts) a round (blocking).
Outcome start(const Request& request, EventEmitter& events);

/// Starts an agent session in the vault for work that is not a round (the
/// hourly utility pass); one session start at a time in the whole process.
Result<std::string> launch_session(const std::string& engine, std::string_view id, std::string_view prompt,
                                   const std::filesystem::path& vault,
                                   agent_launch::EntityTools entity_tools = agent_launch::EntityTools::Offered);

/// The names of the rounds this daemon started (in no particular order).
std::vector<std::string> started_rounds();

/// A session start for tests: agent program, id, prompt, vault; answers the
/// session's name.
using TestLauncher = std::function<Result<std::string>(const std::string& engine, std::string_view id,
                                                       std::string_view prompt, const std::filesystem::path& vault)>;
/// Replaces the tmux step in tests; an empty launcher puts it back.
void set_launcher_for_tests(TestLauncher launcher);

}  // namespace qm::round_start
