/*
 * Turns the state of a vault into agent rounds to start. A pass collects the recorded acceptance,
 * whether a set-up round is live and the questions folder, gets a verdict from `life_areas_setup`,
 * and acts on it by starting a round, raising a card or doing nothing. Whatever the verdict, it
 * then starts a round for each slug that `workstream_questions` returns. Both paths go through
 * `round_scheduler::start_round` and log a refusal instead of returning it. Nothing but the logger
 * is kept here between passes; set-up attempts are recorded through `life_areas_setup`.
 */
#include "workers/first_cards_pass.hpp"

#include <optional>

#include "base/log.hpp"
#include "services/questions/consent_card.hpp"
#include "services/life_areas/life_areas_setup.hpp"
#include "services/life_areas/workstream_questions.hpp"
#include "utils/vault_paths.hpp"
#include "workers/round_scheduler.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::first_cards_pass {
namespace fs = std::filesystem;
using product_editions::Edition;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("quillmere::workers::dreamer_cron");
  return l;
}

// The same text starts a round and looks for a live one, so both uses have to agree; otherwise the
// check would miss the rounds started here.
constexpr std::string_view kSetUpCadence = "first-run";
constexpr std::string_view kStreamCadence = "workstream";

void start_setup_round(Edition edition, const fs::path& vault, const std::string& agent_command,
                       EventEmitter& events, wakeups::LocalTime now) {
  const round_scheduler::RoundRequest request{vault, agent_command, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt};
  if (auto started = round_scheduler::start_round(kSetUpCadence, request, events); !started.is_refused())
    logger()->info("Setting up: started the round for the first cards: {}", started.summary());
  else
    logger()->warn("Setting up: could not start the round: {}", started.error->display());
  // A start that failed counts too: three of them also lead to the card.
  life_areas_setup::record_attempt(vault, edition, now);
}

void start_stream_rounds(Edition edition, const fs::path& vault, const std::string& agent_command,
                         EventEmitter& events, const std::optional<fs::path>& questions, wakeups::LocalTime now) {
  // Both checks are callables, so each answer is read when `keep_streams_moving` asks for it, not
  // when the pass begins. The first holds `vault` by reference and must not outlive this call.
  const workstream_questions::MovingChecks checks{
      [&] { return consent_card::acceptance_recorded(vault); },
      [](std::string_view target) {
        return round_sessions::running_round_session(kStreamCadence, std::nullopt, std::string(target)).has_value();
      }};
  // A refused start is logged and the loop goes on, so one stream cannot hold up the next.
  for (const auto& slug : workstream_questions::keep_streams_moving(vault, edition, questions, now, checks)) {
    const round_scheduler::RoundRequest request{vault,        agent_command, std::nullopt, std::string(kAnswerNote),
                                             std::nullopt, slug};
    if (auto started = round_scheduler::start_round(kStreamCadence, request, events); !started.is_refused())
      logger()->info("Work streams: started `{}` for the answer on its card: {}", slug, started.summary());
    else
      logger()->warn("Work streams: could not start `{}`: {}", slug, started.error->display());
  }
}

}  // namespace

void pass(Edition edition, const fs::path& vault, const std::string& agent_command, EventEmitter& events,
          wakeups::LocalTime now) {
  // Only the life-areas edition sets anything up; the made-up household is
  // never set up.
  if (edition != Edition::Tendwell || vault_paths::is_demo_household(vault)) return;
  const bool setup_round_running =
      round_sessions::running_round_session(kSetUpCadence, std::nullopt, std::nullopt).has_value();
  const auto questions = vault_paths::questions_dir_for_vault(vault);
  const life_areas_setup::RoundInputs inputs{consent_card::acceptance_recorded(vault), setup_round_running,
                                             questions};
  const auto verdict = life_areas_setup::run_setup_round(vault, edition, inputs, now);
  switch (verdict.outcome) {
    case life_areas_setup::RoundOutcome::RunRound:
      start_setup_round(edition, vault, agent_command, events, now);
      break;
    case life_areas_setup::RoundOutcome::GiveUp:
      life_areas_setup::raise_setup_card(vault, verdict.not_ready);
      break;
    case life_areas_setup::RoundOutcome::Nothing:
    case life_areas_setup::RoundOutcome::Wait:
      break;
  }
  // Reached after every set-up outcome, so a set-up that waits or has given up does not hold back
  // the streams.
  start_stream_rounds(edition, vault, agent_command, events, questions, now);
}

}  // namespace qm::first_cards_pass
