#pragma once
// The checks of the outgoing review that need no map: which party or asset
// a record is for, the campaign's value readers, and whether the company
// behind a party has opted out of marketing (by the vault's company notes
// and the cached database rows).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace qm::review_checks {

struct PartyTarget {
  std::string slug;
};
struct AssetTarget {
  std::string slug;
};
using DraftTarget = std::variant<PartyTarget, AssetTarget>;

/// The record's `party:` or `asset:` (blank counts as missing). Errors: "the
/// record names no `party:` (a message) or `asset:` (a listing, post or
/// campaign)", "the record names both `party:` and `asset:`; a draft is for
/// one".
Result<DraftTarget> draft_target(std::string_view record);

/// A trimmed decimal number greater than zero.
bool positive_amount(std::string_view value);
/// Whether `budget_days` is missing or not a whole number (digits with an
/// optional "+", fitting 32 bits unsigned).
bool bad_budget_days(const std::optional<std::string>& value);

enum class OptOut { OptedOut, NotOptedOut, Unknown };
/// The company's answer from its notes first, then the cached rows: opted
/// out as soon as one match says so.
OptOut marketing_opt_out(const std::filesystem::path& vault, const std::filesystem::path& cache,
                         const std::optional<std::string>& domain, const std::optional<std::string>& market,
                         const std::optional<std::string>& registry_id);

}  // namespace qm::review_checks
