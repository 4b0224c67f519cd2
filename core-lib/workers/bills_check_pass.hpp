#pragma once
// The household's bills check from the dreamer loop, once a day in the
// daily hour: tonight is a look (no bank sign-in), an act (one sign-in, pay
// what is approved) or nothing, by the bills plan and bills-check.json; a
// look or an act starts one money round told which, unless a money round
// runs already. A process starts at most one bills round a day, also when
// the start or its record failed.
//
// A pass of the household-money edition's loop; the life archive runs none.

#include <chrono>
#include <filesystem>
#include <string>

#include "utils/app_events.hpp"

namespace qm::bills_check_pass {

/// One bills check for the local date `today`.
void pass(const std::filesystem::path& vault, const std::string& agent_command, EventEmitter& events,
          std::chrono::year_month_day today);

/// Forgets the day this process last started a bills round.
void reset_for_tests();

}  // namespace qm::bills_check_pass
