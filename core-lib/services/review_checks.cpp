/*
 * Reads small facts out of a draft's record and looks up whether a company has refused marketing.
 * draft_target and the two number readers work on the text alone, while marketing_opt_out goes
 * through the vault's notes and then the cached rows, where a single matching yes outweighs any
 * no.
 */
#include "services/review_checks.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "services/company_records.hpp"

namespace qm::review_checks {

namespace {

std::optional<std::string> present(std::string_view record, std::string_view key) {
  auto value = card_frontmatter::field(record, key);
  if (!value || unicode::trim_white_space(*value).empty()) return std::nullopt;
  return std::string(unicode::trim_white_space(*value));
}

}  // namespace

Result<DraftTarget> draft_target(std::string_view record) {
  auto party = present(record, "party");
  auto asset = present(record, "asset");
  if (!party && !asset)
    return fail("the record names no `party:` (a message) or `asset:` (a listing, post or campaign)");
  if (party && asset) return fail("the record names both `party:` and `asset:`; a draft is for one");
  if (party) return DraftTarget(PartyTarget{*party});
  return DraftTarget(AssetTarget{*asset});
}

bool positive_amount(std::string_view value) {
  const std::string_view v = unicode::trim_white_space(value);
  double number = 0;
  // from_chars stops at the first character it cannot use, so the end check is what refuses `12
  // EUR`. A leading `+` is refused too, unlike in bad_budget_days.
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size()) return false;
  return !std::isnan(number) && number > 0;
}

bool bad_budget_days(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string_view v = unicode::trim_white_space(*value);
  // from_chars takes no plus sign, so one is removed: `+14` is fine, `++14` and `14.5` are bad,
  // and 4294967296 no longer fits and is bad as well.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return true;
  std::uint32_t days = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), days);
  return ec != std::errc() || ptr != v.data() + v.size();
}

OptOut marketing_opt_out(const std::filesystem::path& vault, const std::filesystem::path& cache,
                         const std::optional<std::string>& domain, const std::optional<std::string>& market,
                         const std::optional<std::string>& registry_id) {
  const auto identity = company_records::company_key(domain, market, registry_id);
  if (!identity) return OptOut::Unknown;
  // A second way to match, for a record of the same company that has another identity: `SE` and
  // `5560` give `se:5560`. It stays empty unless both parts are given.
  std::optional<std::string> register_key;
  if (market && registry_id) register_key = fmt::format("{}:{}", ascii::to_lower(*market), *registry_id);
  bool seen_false = false;
  // Only a yes ends the search. A no is remembered, since a later record may still say yes, and an
  // absent answer changes nothing, so matches without an answer end as Unknown.
  auto weigh = [&](const std::optional<bool>& opt_out) {
    if (opt_out == true) return true;
    if (opt_out == false) seen_false = true;
    return false;
  };
  for (const auto& note : company_records::read_company_notes(vault)) {
    const bool by_register = register_key && note.market && note.registry_id &&
                             fmt::format("{}:{}", *note.market, *note.registry_id) == *register_key;
    if ((note.identity == identity || by_register) && weigh(note.marketing_opt_out)) return OptOut::OptedOut;
  }
  for (const auto& row : company_records::cached_rows(cache)) {
    const auto company = company_records::company_from_row(row);
    // A row that gives no company can still match by its id, but it then carries no answer.
    const bool by_register = register_key && company_records::row_text(row, "id") == register_key;
    if (((company && company->identity == identity) || by_register) &&
        weigh(company ? company->marketing_opt_out : std::nullopt))
      return OptOut::OptedOut;
  }
  return seen_false ? OptOut::NotOptedOut : OptOut::Unknown;
}

}  // namespace qm::review_checks
