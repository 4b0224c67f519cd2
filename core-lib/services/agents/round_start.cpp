/*
 * Takes one request for an agent round through adoption, consent, naming and launch, and answers
 * with an `Outcome`. `start` looks for a live round first, asks the consent gate next, and only
 * then announces the round and calls `launch_session`, which also serves work that is not a round.
 * Process-wide state sits in function-local statics: the launch mutex, the names of started
 * sessions and the launcher that tests may put in. The names and the test launcher each have a
 * mutex of their own, held just long enough to read or change them.
 */
#include "services/agents/round_start.hpp"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/agent_screen.hpp"
#include "records/record_checks.hpp"
#include "services/agents/round_sessions.hpp"
#include "services/books/period_close.hpp"
#include "services/questions/consent_gate.hpp"
#include "utils/slug.hpp"

namespace qm::round_start {
namespace {

namespace fs = std::filesystem;
using round_cadence::cadence_name;
using round_cadence::variant_name;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("round_start");
  return l;
}

// One session start at a time in the whole process.
std::mutex& session_start_lock() {
  static std::mutex m;
  return m;
}

struct StartedRounds {
  std::mutex mutex;
  std::set<std::string> names;
};
StartedRounds& rounds() {
  static StartedRounds r;
  return r;
}

struct Replacement {
  std::mutex mutex;
  TestLauncher launcher;
};
Replacement& replacement() {
  static Replacement r;
  return r;
}

// The period names the round only when it is a period slug.
std::optional<std::string> period_slug(const std::optional<std::string>& period) {
  if (!period) return std::nullopt;
  std::string t(unicode::trim_white_space(*period));
  // A period that is no slug does not stop the round. It only leaves the period out of the session
  // id and, if the launch fails, leaves no close to record the interruption on.
  if (t.empty() || !record_checks::is_period_slug(t)) return std::nullopt;
  return t;
}

std::optional<std::string> map_slug(const std::optional<std::string>& map) {
  if (!map) return std::nullopt;
  return slug::validate(*map);
}

}  // namespace

// A fresh `Outcome` already reads as a refused launch, so both success factories must set the
// state. They leave `error` empty.
Outcome Outcome::started(std::string session) {
  Outcome o;
  o.state = State::Started;
  o.session = std::move(session);
  return o;
}

Outcome Outcome::already_running(std::string session) {
  Outcome o;
  o.state = State::AlreadyRunning;
  o.session = std::move(session);
  return o;
}

Outcome Outcome::refused(Refusal reason, Error error) {
  Outcome o;
  o.state = State::Refused;
  o.reason = reason;
  o.error = std::move(error);
  return o;
}

std::string Outcome::summary() const {
  switch (state) {
    case State::Started: return "Dreamer session spawned: " + session;
    case State::AlreadyRunning: return "Already running: " + session;
    case State::Refused: break;
  }
  return {};
}

Result<std::string> launch_session(const std::string& engine, std::string_view id, std::string_view prompt,
                                   const fs::path& vault, agent_launch::EntityTools entity_tools) {
  TestLauncher launcher;
  {
    // Copied out under its own lock, so the lock is free again before the launch and a long start
    // does not hold up `set_launcher_for_tests`.
    std::lock_guard lock(replacement().mutex);
    launcher = replacement().launcher;
  }
  // Held until the function returns, so a second caller waits for the whole launch, with a test
  // launcher too.
  std::lock_guard lock(session_start_lock());
  if (launcher) return launcher(engine, id, prompt, vault);
  std::optional<fs::path> program;
  if (!engine.empty()) program = fs::path(engine);
  return agent_launch::launch_session(program, id, prompt, vault, {}, entity_tools);
}

Outcome start(const Request& request, EventEmitter& events) {
  const auto kind = request.kind;
  // Adoption looks at the period and map as the caller gave them, before they are reduced to
  // slugs. It comes before the consent gate, so joining a live round raises no card.
  if (request.if_running == IfRunning::Adopt)
    if (auto live = round_sessions::running_round_session(cadence_name(kind), request.period, request.map)) {
      logger()->info("Dreamer trigger for {} adopted live session {} instead of spawning a second",
                     variant_name(kind), *live);
      return Outcome::already_running(std::move(*live));
    }
  // Returns before the first event, so a start that waits for consent is not announced as started.
  if (auto allowed = consent_gate::check_or_raise_card(request.vault, request.edition); !allowed)
    return Outcome::refused(Refusal::ConsentPending, std::move(allowed.error()));

  logger()->info("Spawning dreamer Claude Code session ({})", variant_name(kind));
  events.emit("dreamer-started", nlohmann::json{{"cadence", variant_name(kind)}});
  const std::optional<std::string> period = period_slug(request.period);
  const std::string id = round_cadence::round_session_id(cadence_name(kind), period, map_slug(request.map));

  // Read before the launch, so the interruption record below can span the attempt from its start
  // to its failure.
  const std::string started_at = agent_screen::local_moment_text(round_sessions::unix_now());
  auto name = launch_session(request.engine, id, request.prompt, request.vault, request.entity_tools);
  if (name) {
    {
      std::lock_guard lock(rounds().mutex);
      rounds().names.insert(*name);
    }
    logger()->info("Dreamer session spawned: {}", *name);
    events.emit("dreamer-spawned", nlohmann::json(*name));
    return Outcome::started(std::move(*name));
  }
  if (period) {
    const std::string failed_at = agent_screen::local_moment_text(round_sessions::unix_now());
    // A failure to write the record is only logged; the caller still gets the launch error, which
    // is the cause.
    if (auto noted = period_close::record_interruption(request.vault, *period, started_at, failed_at); !noted)
      logger()->warn("Failed to record the failed spawn against {}: {}", *period, noted.error().display());
  }
  return Outcome::refused(Refusal::LaunchFailed,
                          std::move(name.error()).context("Failed to spawn dreamer session"));
}

std::vector<std::string> started_rounds() {
  std::lock_guard lock(rounds().mutex);
  // The copy is made while the lock is still held, so a round that starts meanwhile cannot disturb
  // the iteration.
  return {rounds().names.begin(), rounds().names.end()};
}

void set_launcher_for_tests(TestLauncher launcher) {
  std::lock_guard lock(replacement().mutex);
  replacement().launcher = std::move(launcher);
}

}  // namespace qm::round_start
