/*
 * Turns a period name such as "2026", "2026-Q1" or "2026-03" into display text, trying year, then
 * quarter, then month, and falling back to the name itself when none fits.
 */
#include "decisions/period_label.hpp"
#include "decisions/life_periods.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::period_label {
namespace {


std::optional<long long> whole_number(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // Eighteen digits always fit in a long long, so std::stoll below cannot fail on range.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::stoll(std::string(text));
}

}  // namespace

std::string label(std::string_view period, MonthForm form) {
  const std::string_view name = unicode::trim_white_space(period);
  // A blank period comes back untrimmed, just as it was given.
  if (name.empty()) return std::string(period);
  if (name.size() == 4 && whole_number(name)) return std::string(name);
  const auto pieces = ascii::split(name, '-');
  if (pieces.size() != 2 || pieces[0].size() != 4 || !whole_number(pieces[0])) return std::string(name);
  const std::string_view year = pieces[0];
  const std::string_view second = pieces[1];
  // "2026-q1" gives "Q1 2026"; "2026-Q5" fails here, fails again as a month, and keeps its text.
  if (second.size() > 1 && (second.front() == 'q' || second.front() == 'Q')) {
    if (const auto quarter = whole_number(second.substr(1)); quarter && *quarter >= 1 && *quarter <= 4)
      return fmt::format("Q{} {}", *quarter, year);
  }
  const auto month = whole_number(second);
  if (!month || *month < 1 || *month > 12) return std::string(name);
  // Month labels alone can lose the year; a quarter keeps it in either form.
  if (form == MonthForm::MonthOnly) return std::string(life_periods::month_name(static_cast<std::uint32_t>(*month)));
  return fmt::format("{} {}", life_periods::month_name(static_cast<std::uint32_t>(*month)), year);
}

}  // namespace qm::period_label
