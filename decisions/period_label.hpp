#pragma once
// The label of a book period: «2026», «Q1 2026», «March 2026».

#include <string>
#include <string_view>

namespace qm::period_label {

enum class MonthForm { WithYear, MonthOnly };

/// The period's label; a name that is no year, quarter or month keeps its
/// (trimmed) text.
std::string label(std::string_view period, MonthForm form = MonthForm::WithYear);

}  // namespace qm::period_label
