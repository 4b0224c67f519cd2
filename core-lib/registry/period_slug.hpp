#pragma once
// Names of accounting periods as the dreamer's schedule and the bookkeeping
// folders write them: "2024", "2024-03", "2024-Q1".

#include <string_view>

namespace qm::registry {

/// True for "YYYY", "YYYY-MM" (month not range-checked) and "YYYY-Qn" (Q in
/// either case), all digits ASCII; false for anything else.
bool is_period_slug(std::string_view text);

}  // namespace qm::registry
