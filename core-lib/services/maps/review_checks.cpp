/*
 * Each check answers with the sentence that refuses a draft, or with nothing when it has no
 * objection. draft_target tells whether the record is for a party or an asset, and load_review_map
 * gathers the map that the checks of either kind read. For a party, party_company then yields the
 * identity values that marketing_opt_out takes; that one works from the vault and cache paths
 * instead of the map.
 */
#include "services/maps/review_checks.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map_review.hpp"
#include "services/books/company_records.hpp"

namespace qm::review_checks {

namespace {

std::optional<std::string> present(std::string_view record, std::string_view key) {
  return unicode::trimmed_or_none(card_frontmatter::field(record, key));
}

const revenue_map::Party* find_party(const ReviewMap& view, std::string_view slug) {
  for (const auto& party : view.map.parties)
    if (party.slug == slug) return &party;
  return nullptr;
}

const revenue_map::WhoRecord* find_who(const ReviewMap& view, std::string_view slug) {
  const auto it = view.map.who.find(std::string(slug));
  return it == view.map.who.end() ? nullptr : &it->second;
}

// Keys each campaign needs, in the order a refusal names them: without audience and landing it
// reads "the campaign has no audience, landing". `budget_days` is not among them because only a
// total budget needs it.
constexpr std::string_view kCampaignKeys[] = {"platform", "audience", "budget_amount", "budget_currency",
                                              "budget_per", "landing"};

std::optional<std::string> check_campaign(const revenue_map::Asset& asset, std::string_view record) {
  if (asset.sector != "paid")
    return fmt::format("a campaign's asset is in the paid sector; `{}` is `{}`", asset.slug, asset.sector);
  std::vector<std::string_view> missing;
  for (const auto key : kCampaignKeys)
    if (!present(record, key)) missing.push_back(key);
  if (!missing.empty()) return fmt::format("the campaign has no {}", fmt::join(missing, ", "));
  // Reading through the optional is sound here only because the loop above has returned for any
  // absent key; a key read this way must stay in kCampaignKeys.
  const std::string per = *present(record, "budget_per");
  if (per != "month" && per != "total") return fmt::format("`budget_per` is month or total, not `{}`", per);
  if (per == "total" && bad_budget_days(card_frontmatter::field(record, "budget_days")))
    return std::string("a total budget needs `budget_days`");
  if (!positive_amount(*present(record, "budget_amount")))
    return std::string("`budget_amount` is not a positive number");
  const std::string landing = *present(record, "landing");
  // Judged by its beginning alone; nothing is fetched.
  if (!landing.starts_with("https://") && !landing.starts_with("http://"))
    return std::string("`landing` is the address of a page that exists; a page to build is a separate move");
  return std::nullopt;
}

}  // namespace

std::optional<ReviewMap> load_review_map(const revenue_map::VaultFiles& files, std::string_view slug) {
  auto map = revenue_map::load_map_growth(files, slug);
  if (!map) return std::nullopt;
  ReviewMap view{std::move(*map), {}};
  for (const auto& party : view.map.parties) {
    const auto file = files.find(party.file);
    if (file == files.end()) continue;
    // The heading is looked for in the body, after the front matter; a file without front matter
    // is searched whole.
    const auto parts = card_frontmatter::split(file->second);
    if (revenue_map_review::section_text(parts ? parts->body : std::string_view(file->second), "Business case"))
      view.business_cases.insert(party.slug);
  }
  return view;
}

std::optional<std::string> check_asset_draft(const ReviewMap& view, std::string_view record, std::string_view asset,
                                             std::string_view today) {
  // A missing channel becomes empty text and is refused like any unknown one.
  const std::string channel = card_frontmatter::field(record, "channel").value_or("");
  if (channel != "listing" && channel != "post" && channel != "campaign")
    return fmt::format("a draft for an asset has `channel:` listing, post or campaign, not `{}`", channel);
  const auto found = std::ranges::find(view.map.assets, asset, &revenue_map::Asset::slug);
  if (found == view.map.assets.end())
    return fmt::format("no asset `{}` on this map: write it first, with `planned:`", asset);
  if (const auto since = revenue_map::live_since(*found, today))
    return fmt::format("`{}` is already live (since {}); a live listing, post or campaign is never changed by the agent",
                       asset, *since);
  // A listing or post is done at this point; only a campaign has sector, budget and landing page
  // to check.
  if (channel != "campaign") return std::nullopt;
  return check_campaign(*found, record);
}

std::optional<std::string> check_party(const ReviewMap& view, std::string_view slug, std::string_view today) {
  const auto* party = find_party(view, slug);
  if (!party) return fmt::format("no party `{}` on this map", slug);
  const auto* who = find_who(view, party->who);
  // The mark sits on the who record, so it stops every party pointing at that who, whatever the
  // party's own standing.
  if (who && who->do_not_contact && revenue_map::parse_date(*who->do_not_contact))
    return fmt::format("`{}` is do_not_contact", party->who);
  // may_contact alone decides; the lines below only choose the wording, by whether the party
  // carries a `not_now` value.
  if (revenue_map::may_contact(view.map, *party, today)) return std::nullopt;
  if (!party->not_now) return fmt::format("`{}` said no, and nothing since has reopened it", slug);
  return fmt::format("`{}` said not now, until {}", slug, *party->not_now);
}

std::optional<std::string> check_business_case(const ReviewMap& view, std::string_view slug) {
  const auto* party = find_party(view, slug);
  // An unknown party gets no refusal here, since check_party is the one that reports it; a caller
  // needs both checks.
  if (!party || !revenue_map::is_first_touch(*party) || view.business_cases.contains(party->slug)) return std::nullopt;
  return fmt::format("a first touch to `{}` needs a `## Business case` on its party file first (growth-research writes it)",
                     slug);
}

std::optional<PartyCompany> party_company(const ReviewMap& view, std::string_view slug) {
  const auto* party = find_party(view, slug);
  if (!party) return std::nullopt;
  const auto* who = find_who(view, party->who);
  if (!who) return std::nullopt;
  // A who that is not an organisation is replaced by the one it names, one step only, so the name
  // and identifiers answered are the organisation's and not the person's.
  if (who->type != "organisation") {
    if (!who->organisation) return std::nullopt;
    who = find_who(view, *who->organisation);
    if (!who) return std::nullopt;
  }
  // A domain is enough; otherwise market and registry number are needed together, as neither
  // identifies a company alone.
  if (!who->domain && !(who->market && who->registry_id)) return std::nullopt;
  return PartyCompany{who->name, who->domain, who->market, who->registry_id};
}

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
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
  // The number must fill the whole text: "12.50" passes, while "1,000" stops at the comma and is
  // refused. std::from_chars takes no leading "+", so "+5" is refused too.
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size()) return false;
  return !std::isnan(number) && number > 0;
}

bool bad_budget_days(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string_view v = unicode::trim_white_space(*value);
  // std::from_chars does not accept a plus sign, so one is taken off first: "+30" reads as 30,
  // while "+" leaves nothing and counts as bad.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return true;
  std::uint32_t days = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), days);
  // "30 days" fails because text is left over, "-5" because the type is unsigned, and "4294967296"
  // because it exceeds 32 bits.
  return ec != std::errc() || ptr != v.data() + v.size();
}

OptOut marketing_opt_out(const std::filesystem::path& vault, const std::filesystem::path& cache,
                         const std::optional<std::string>& domain, const std::optional<std::string>& market,
                         const std::optional<std::string>& registry_id) {
  const auto identity = company_records::company_key(domain, market, registry_id);
  // Without an identity there is nothing to compare, so neither notes nor rows are read.
  if (!identity) return OptOut::Unknown;
  std::optional<std::string> register_key;
  // A second way to match, for records whose identity key differs from this company's: market "NO"
  // with number "123" gives "no:123".
  if (market && registry_id) register_key = fmt::format("{}:{}", ascii::to_lower(*market), *registry_id);
  bool seen_false = false;
  // Answers true only for an explicit opt-out and remembers an explicit "false" on the side. An
  // empty optional equals neither value, so a record that says nothing leaves no trace.
  auto weigh = [&](const std::optional<bool>& opt_out) {
    if (opt_out == true) return true;
    if (opt_out == false) seen_false = true;
    return false;
  };
  for (const auto& note : company_records::read_company_notes(vault)) {
    const bool by_register = register_key && note.market && note.registry_id &&
                             fmt::format("{}:{}", *note.market, *note.registry_id) == *register_key;
    // The match must stay left of weigh: weigh also sets seen_false, and another company's "false"
    // would otherwise count for this one.
    if ((note.identity == identity || by_register) && weigh(note.marketing_opt_out)) return OptOut::OptedOut;
  }
  for (const auto& row : company_records::cached_rows(cache)) {
    const auto company = company_records::company_from_row(row);
    const bool by_register = register_key && company_records::row_text(row, "id") == register_key;
    // A row can match by its id even when no company could be made from it; it then has no answer
    // to weigh.
    if (((company && company->identity == identity) || by_register) &&
        weigh(company ? company->marketing_opt_out : std::nullopt))
      return OptOut::OptedOut;
  }
  // One "false" does not end the search: a note saying false and a later row saying true give
  // OptedOut. NotOptedOut needs at least one explicit "false"; matches without an answer stay
  // Unknown.
  return seen_false ? OptOut::NotOptedOut : OptOut::Unknown;
}

}  // namespace qm::review_checks
