#pragma once
// The life-areas edition's first cards, kept moving from the dreamer loop:
// while a line the person ticked on the help list is not set up, the
// set-up round ("first-run") is started again, at most every 600 s and three
// times, then the person gets a card instead; and every workstream handed
// over by an answered card (the work streams the person named, a stream's
// "Keep working" card) gets its "workstream" round at once.
//
// A pass of the life-areas edition's loop; in every other edition it does
// nothing, and the life archive, which this program is, does not run it.

#include <filesystem>
#include <string>
#include <string_view>

#include "decisions/product_editions.hpp"
#include "services/agents/wakeups.hpp"
#include "utils/app_events.hpp"

namespace qm::first_cards_pass {

/// What a workstream round started for an answered card is told.
inline constexpr std::string_view kAnswerNote =
    "Started for the person's answer on this workstream's card: it is in your backlog of answers.";

/// One check at the local time `now`: the set-up round, then the work
/// streams. Every failure is logged; nothing is passed on.
void pass(product_editions::Edition edition, const std::filesystem::path& vault, const std::string& agent_command,
          EventEmitter& events, wakeups::LocalTime now);

}  // namespace qm::first_cards_pass
