#pragma once
// The checks that decide whether an outgoing record may go out at all:
// which party or asset it is for, the asset's and the party's standing on
// the map, the campaign's values, and whether the company behind a party has
// opted out of marketing (by the vault's company notes and the cached
// database rows). A refusal is one plain sentence; none lets the review run.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "decisions/revenue_map.hpp"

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

/// The map as the checks read it: its records, and which parties' files
/// hold a "## Business case" section (empty or not).
struct ReviewMap {
  revenue_map::LoadedMap map;
  std::set<std::string> business_cases;
};
/// The growth map `slug` of the vault's map files; none when it has no
/// map.md.
std::optional<ReviewMap> load_review_map(const revenue_map::VaultFiles& files, std::string_view slug);

/// The asset record's refusal, or none: its channel, the asset on the map
/// and not live yet, and for a campaign its sector and values.
std::optional<std::string> check_asset_draft(const ReviewMap& view, std::string_view record, std::string_view asset,
                                             std::string_view today);
/// The party's refusal, or none: on the map, not do_not_contact, not
/// declined or paused as of today.
std::optional<std::string> check_party(const ReviewMap& view, std::string_view party, std::string_view today);
/// A first touch needs a business case on the party's file first.
std::optional<std::string> check_business_case(const ReviewMap& view, std::string_view party);

/// The organisation behind a party, when it can be identified.
struct PartyCompany {
  std::string name;
  std::optional<std::string> domain;
  std::optional<std::string> market;
  std::optional<std::string> registry_id;
};
std::optional<PartyCompany> party_company(const ReviewMap& view, std::string_view party);

}  // namespace qm::review_checks
