#pragma once
// The bank transaction importer: one account's CSV export, whatever the
// bank, becomes one breadcrumb per booked transaction ("Paid 12.50 EUR:
// Coffee Corner"). The header row is found among the first 15 lines by
// column names in several languages, the delimiter guessed from it; dates
// come in several orders, amounts with decimal commas, thousands
// separators, trailing minus signs or parentheses. The whole file is read on
// every import and replaces what the source held.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "services/importers/importers.hpp"

namespace qm::transactions {

/// The cells of one line; quotes unquoted ("" inside quotes is one "), each
/// cell trimmed.
std::vector<std::string> split_csv_line(std::string_view line, char delimiter);
/// The first cell equal to a name (names in priority order), else the first
/// containing one.
std::optional<std::size_t> find_column(std::span<const std::string> lower_cells,
                                       std::span<const std::string_view> names);
std::optional<double> parse_amount(std::string_view text);
/// Hour and minute of "14:30", "14.30", "09:15:00+02:00", "14:30Z".
std::optional<std::pair<int, int>> parse_time(std::string_view text);
/// Year, month and day of a booking date in one of the accepted forms.
std::optional<std::tuple<int, unsigned, unsigned>> parse_date(std::string_view text);

/// Imports the CSV file of a "Transactions" source. Errors: "Could not read
/// {}: {}", "No header row with a date and an amount: is this a bank's CSV
/// export?".
Result<std::uint64_t> import(const BreadcrumbSource& source, const BreadcrumbTransactions& settings,
                             const importers::Folders& folders);

}  // namespace qm::transactions
