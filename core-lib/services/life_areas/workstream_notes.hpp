#pragma once
// A new workstream of the life-areas edition: the request checked against
// the naming rule and the areas page, then its folder written (charter,
// lessons, log, an empty queue) with a working folder outside git.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "records/wakeup.hpp"
#include "records/workstream_records.hpp"

namespace qm::workstream_notes {

using product_editions::Edition;

struct NewWorkstream {
  std::string name;
  std::string title;
  std::string purpose;
  std::string area;
  std::optional<std::string> wake;
  std::string started;  // "%Y-%m-%d"
};

/// "meal-plan" gives "Meal plan".
std::string title_from_slug(std::string_view name);
/// The charter note of a workstream.
std::string charter_text(std::string_view name, std::string_view area_slug,
                         const std::optional<std::string>& wake, std::string_view started,
                         std::string_view title, std::string_view purpose);

/// Checks the request and writes the workstream; answers its summary.
/// Errors: "{} does not run workstreams.", the name, purpose and area texts,
/// "A workstream `{}` already exists ({}/{}/CHARTER.md).", "Could not create
/// {}: {}", "Could not write {}: {}".
Result<workstream_records::WorkstreamSummary> create_workstream(const std::filesystem::path& vault,
                                                                Edition edition,
                                                                const NewWorkstream& request);

/// What the week-ahead set-up found or made.
struct WeekAheadSetUp {
  bool area_added = false;
  bool workstream_made = false;
  Wakeup wakeup;
  bool wakeup_added = false;
};

/// Makes sure the week ahead runs: its area ("The week ahead", running
/// here), its workstream "week-ahead" and its Saturday 09:00 wake-up, each
/// made when missing. Errors: "{} does not run workstreams.", "`{}` is in {}
/// but not run here: set its `runs: here` first.", the page write's, the
/// creation's and the booking's texts; what was made before stays.
Result<WeekAheadSetUp> set_up_week_ahead(const std::filesystem::path& vault, Edition edition,
                                         std::string_view started, std::chrono::local_seconds now);

}  // namespace qm::workstream_notes
