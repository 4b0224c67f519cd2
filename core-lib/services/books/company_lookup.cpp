/*
 * Builds the JSON answers of the company route from the vault's notes and the company database.
 * companies_action fills one Sources and hands it to the look-up or the change feed, or asks for
 * the covered sources itself. A look-up reads the notes first, then asks the database if it may,
 * and grades names over both sets together. The look-up and the change feed share state in the
 * cache folder: ids followed by one are the ids the other asks about. A database error becomes a
 * reason in the answer, so the companies found in the notes still reach the caller.
 */
#include "services/books/company_lookup.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/company_match.hpp"
#include "services/books/company_records.hpp"
#include "utils/config_service.hpp"

namespace qm::company_lookup {
using nlohmann::json;
using revenue_map_records::Company;
using revenue_map_records::CompanyQuery;

namespace {

// An empty text counts as absent, so a market of "" neither selects the register path nor adds a
// filter to a search.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

json db_entry(std::string_view why) {
  return {{"source", "b2b-db"}, {"why", why}};
}

// The one request that answers the query best: the register, the domain, or
// a search.
std::pair<std::string, std::optional<json>> db_request(const CompanyQuery& query) {
  // A register id counts only together with a market. Market "SE" and id "556/1" give
  // /v1/companies/se/556%2F1: the slash is encoded so that the id stays one path segment.
  std::optional<std::string> market;
  if (auto m = given(query.market)) market = ascii::to_lower(*m);
  if (market && given(query.registry_id))
    return {fmt::format("/v1/companies/{}/{}", *market, company_db_client::percent_encode(*query.registry_id)),
            std::nullopt};
  if (auto domain = given(query.domain)) {
    const std::string normal = company_match::normalise_domain(*domain);
    // A domain that normalises to nothing falls through to the search instead of asking for an
    // empty domain.
    if (!normal.empty())
      return {fmt::format("/v1/companies?domain={}", company_db_client::percent_encode(normal)), std::nullopt};
  }
  json search = json::object();
  if (market) search["markets"] = json::array({*market});
  // The database's keys differ from the query's fields: sector goes out as "industry_prefix" and
  // size as "employees_band". The pointers refer into the query, so no text is copied until it is
  // known to be given.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"name", &query.name},          {"industry_prefix", &query.sector}, {"employees_band", &query.size},
      {"revenue_band", &query.revenue}, {"status", &query.status},        {"cursor", &query.cursor}};
  for (const auto& [key, value] : texts)
    if (given(*value)) search[key] = **value;
  search["limit"] = revenue_map_records::company_limit(query);
  // The body makes this request a POST; the two look-ups above return no body and go out as GET.
  return {"/v1/search", search};
}

}  // namespace

// Companies from notes come first in the list, then database rows. The name step at the end
// reorders them but removes none.
json find_companies(const Sources& sources, const CompanyQuery& query) {
  // Stored before the database call below. A query without a workspace leaves an earlier choice in
  // place until sign-out.
  if (auto workspace = given(query.workspace_id)) company_session::choose_workspace(*workspace);
  json companies = json::array();
  for (const Company& note : company_records::read_company_notes(sources.vault))
    if (company_match::company_matches(note, query)) companies.push_back(codec::to_value(note));
  json searched = json::array({{{"source", "records"}, {"where", company_records::kNotesFolder}}});
  json not_searched = json::array();
  // Collects the keys that only some answers have, such as totals, "match" or "which_workspace".
  json extra = json::object();

  if (sources.reads_company_db == company_session::CompanyDb::Off) {
    not_searched.push_back(db_entry(kNotUsed));
  } else if (!company_session::current_session()) {
    // No request is made while signed out. The error is built by hand so that the wording comes
    // from error_reason, as it does for a failed request.
    company_db_client::CompanyDbError signed_out;
    signed_out.kind = company_db_client::ErrorKind::NotSignedIn;
    not_searched.push_back(db_entry(company_db_client::error_reason(signed_out)));
  } else {
    const auto [path, body] = db_request(query);
    auto answer = company_db_client::call_company_db(sources.base_url, path, body, sources.call);
    if (answer) {
      searched.push_back({{"source", "b2b-db"}, {"where", sources.base_url}});
      // Two shapes are accepted: a list under "results", or a single company, recognised by its
      // own "id". Any other answer leaves no rows, yet the database still counts as searched.
      json rows = json::array();
      if (answer->is_object() && answer->contains("results") && (*answer)["results"].is_array())
        rows = (*answer)["results"];
      else if (answer->is_object() && answer->contains("id"))
        rows.push_back(*answer);
      std::vector<std::string> ids;
      for (const auto& row : rows) {
        // The row is cached as received, before conversion, so a row that company_from_row turns
        // down is still kept if it has an id.
        company_records::cache_row(sources.cache, row);
        if (auto id = company_records::row_text(row, "id")) ids.push_back(*id);
        if (auto company = company_records::company_from_row(row)) companies.push_back(codec::to_value(*company));
      }
      if (query.follow.value_or(false)) company_records::follow_companies(sources.cache, ids);
      if (answer->is_object()) {
        for (const char* key : {"total", "total_exact", "next_cursor"})
          if (answer->contains(key)) extra[key] = (*answer)[key];
        // The null default keeps a missing "total_exact" from counting as false; only an explicit
        // false adds the note.
        if (answer->value("total_exact", json()) == false)
          extra["note"] =
              "the total is an estimate: say \"first N of about TOTAL\", never present this page as everything";
      }
    } else if (answer.error().kind == company_db_client::ErrorKind::NotFound) {
      // "Not found" is a real answer, so the database is listed as searched with 0 found, not as a
      // source that could not be searched.
      searched.push_back({{"source", "b2b-db"}, {"where", sources.base_url}, {"found", 0}});
    } else {
      not_searched.push_back(db_entry(company_db_client::error_reason(answer.error())));
      if (answer.error().kind == company_db_client::ErrorKind::WorkspaceAmbiguous) {
        // The firms are listed so that the caller can repeat the query with one of these ids as
        // its workspace.
        json firms = json::array();
        for (const auto& w : answer.error().workspaces)
          firms.push_back({{"workspace_id", w.workspace_id}, {"name", w.name}});
        extra["which_workspace"] = firms;
      }
    }
  }

  if (query.name && !unicode::trim_white_space(*query.name).empty()) {
    std::size_t exact = 0;
    for (auto& c : companies) {
      // Whole word lists are compared, not substrings. Asked for "Acme AB", a company "Acme" is
      // exact and "Acme Nordic" is partial, because "ab" is dropped as a legal form.
      const bool differs = company_records::names_differ(*query.name, c.value("name", ""));
      c["name_match"] = differs ? "partial" : "exact";
      if (!differs) ++exact;
    }
    std::vector<json> sorted(companies.begin(), companies.end());
    // The key is false for exact and false sorts first. Being stable, the sort turns partial P,
    // exact A, exact B into A, B, P, with notes still ahead of database rows within each group.
    std::ranges::stable_sort(sorted, {}, [](const json& c) { return c["name_match"] != "exact"; });
    companies = json(sorted);
    if (exact == 1) {
      // The search cannot reach the end here, because exactly one entry was marked "exact" above.
      const auto& one = *std::ranges::find(sorted, json("exact"), [](const json& c) { return c["name_match"]; });
      extra["match"] = {{"cite", one["cite"]}, {"name", one["name"]}};
    } else if (exact > 1) {
      extra["match"] = {{"cite", nullptr},
                        {"why", fmt::format("{} companies have exactly this name: tell them apart by register id, "
                                            "domain or place, or ask",
                                            exact)}};
    } else {
      extra["match"] = {{"cite", nullptr},
                        {"why", "no company has exactly this name; the others only contain the words, so none of "
                                "them is the company named"}};
    }
  }
  // The fixed keys are set after the optional ones, so they are present in every look-up answer,
  // even with empty lists.
  json out = extra;
  out["companies"] = companies;
  out["searched"] = searched;
  out["not_searched"] = not_searched;
  out["rule"] = kRule;
  return out;
}

void add_cites(json& rows) {
  if (!rows.is_array()) return;
  for (auto& row : rows) {
    const auto id = company_records::row_text(row, "id");
    // row_text gives nothing for a row that is not an object, so the "cite" member is only ever
    // set on an object.
    if (!id) continue;
    if (auto cite = company_records::cite_for_id(*id)) row["cite"] = *cite;
  }
}

json company_changes(const Sources& sources) {
  if (sources.reads_company_db == company_session::CompanyDb::Off)
    return {{"changes", json::array()}, {"not_searched", json::array({db_entry(kNotUsed)})}};
  const auto followed = company_records::read_followed(sources.cache);
  if (followed.empty())
    return {{"changes", json::array()}, {"note", "no companies are followed yet: call find with follow: true"}};
  json request = {{"ids", followed}};
  // Without a stored cursor, as on the first call, "since" is left out.
  if (auto cursor = company_records::read_cursor(sources.cache)) request["since"] = *cursor;
  auto answer = company_db_client::call_company_db(sources.base_url, "/v1/changes", request, sources.call);
  if (!answer)
    return {{"changes", json::array()},
            {"not_searched", json::array({db_entry(company_db_client::error_reason(answer.error()))})}};
  // A failed request has already returned, so the stored cursor stays as it was and the next call
  // asks from the same place.
  if (answer->is_object() && answer->value("next_cursor", json()).is_string())
    company_records::write_cursor(sources.cache, (*answer)["next_cursor"].get<std::string>());
  json changes = answer->is_object() && answer->value("changes", json()).is_array() ? (*answer)["changes"]
                                                                                   : json::array();
  add_cites(changes);
  return {{"changes", changes}, {"followed", followed.size()}};
}

json companies_action(const json& body, company_session::CompanyDb reads_company_db) {
  // The config is needed for the vault path, but it is loaded before the action is read, so an
  // unreadable config fails every action.
  auto config = config_service::load_config();
  if (!config) return {{"ok", false}, {"error", "could not read the config"}};
  Sources sources;
  sources.base_url = company_db_client::company_db_url();
  sources.cache = company_records::cache_dir();
  sources.vault = config->quillmere_path;
  sources.reads_company_db = reads_company_db;
  // A body that is not an object, or an action that is missing or not a text, falls back to
  // "find".
  const json action = body.is_object() ? body.value("action", json()) : json();
  const std::string name = action.is_string() ? action.get<std::string>() : "find";
  if (name == "find") return find_companies(sources, revenue_map_records::read_company_query(body));
  if (name == "changes") return company_changes(sources);
  if (name == "sources") {
    if (reads_company_db == company_session::CompanyDb::Off) return {{"sources", json::array()}, {"why", kNotUsed}};
    auto answer = company_db_client::call_company_db(sources.base_url, "/v1/sources", std::nullopt, sources.call);
    if (!answer) return {{"sources", json::array()}, {"why", company_db_client::error_reason(answer.error())}};
    return *answer;
  }
  return {{"ok", false}, {"error", fmt::format("unknown action `{}`: find, changes or sources", name)}};
}

}  // namespace qm::company_lookup
