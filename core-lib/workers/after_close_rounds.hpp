#pragma once
// The dreamer loop's favour asks once a piece of work is finished, for the
// editions that have them from the loop: a month of work on the revenue
// maps ("Map"), a period the household accepted ("Money"); each asked once,
// through an "after-close" round given the period's fact block. And the
// household-money asks kept moving: an ask note left open in a set's asks/
// with no money round running starts one (at most every 300 s).
//
// The life-archive edition, which this program is, runs none of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "decisions/product_editions.hpp"
#include "utils/app_events.hpp"

namespace qm::after_close_rounds {

/// The newest month of map work, unless the asks log has it already.
std::optional<std::string> next_unasked_map_month(const std::filesystem::path& vault, std::string_view today);
/// The newest accepted household-money period, unless already asked.
std::optional<std::string> next_unasked_money_period(const std::filesystem::path& vault);

/// The map check of a revenue-map edition (`edition`, Leadloom or The
/// Salesmith).
void map_after_close_check(product_editions::Edition edition, const std::filesystem::path& vault,
                           const std::string& agent_command, EventEmitter& events);
/// The household-money check, then the open-ask scan.
void money_after_close_and_open_asks(const std::filesystem::path& vault, const std::string& agent_command,
                                     EventEmitter& events);
/// The open-ask scan alone; `now` in seconds since 1970.
void start_round_for_open_ask(const std::filesystem::path& vault, const std::string& agent_command,
                              EventEmitter& events, std::int64_t now);

/// Forgets the last logged decision and the last open-ask start.
void reset_for_tests();

}  // namespace qm::after_close_rounds
