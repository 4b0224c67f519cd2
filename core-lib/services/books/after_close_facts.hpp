#pragma once
// What the after-close favour ask of the household-money and revenue-map
// editions reads from the vault: the months in which a map was worked on,
// whether a map scan still waits on the person, the periods the household
// accepted, the figures an ask may use, and the open ask notes of a set.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/period_close_records.hpp"

namespace qm::after_close_facts {

/// The months (YYYY-MM, sorted, distinct) in which a map was scanned, a
/// party was logged or a draft or campaign was dated, none after `today`
/// ("%Y-%m-%d"); only maps whose first scan is done count.
std::vector<std::string> map_work_months(const std::filesystem::path& vault, std::string_view today);
/// Whether a map-scan question of a person waits: open, or answered and
/// not yet picked up (favour cards aside).
bool open_scan_question_exists(const std::filesystem::path& vault);
/// The question notes holding `marker` and not "kind: favour".
std::uint64_t count_marked_questions(const std::filesystem::path& vault, std::string_view marker);

/// The household-money folder of a set ("Notes/money", or the set's).
std::filesystem::path money_folder(const std::filesystem::path& vault, const std::optional<std::string>& set);
/// The periods accepted.md lists; none when it cannot be read.
std::optional<std::vector<std::string>> accepted_periods(const std::filesystem::path& vault);

/// The figures of a map ask: parties on every map, scan questions asked.
period_close_records::Facts map_ask_facts(const std::filesystem::path& vault);
/// The figures of a household-money ask: the period's rows, money-round
/// questions asked.
period_close_records::Facts money_ask_facts(const std::filesystem::path& vault, std::string_view period);

/// Whether an ask note is open and was asked more than 60 s before `now`.
bool is_open_ask(std::string_view note, std::int64_t now);

}  // namespace qm::after_close_facts
