#pragma once
// The company look-up an agent asks for (by name, domain, register id,
// market, sector, size, revenue or status) and the actions of the company
// route: "find" searches the vault's company notes and, where the program
// reads the company database and the person is signed in, the database;
// "changes" reports what changed at the followed companies; "sources" what
// the database covers. Every answer is a JSON record for an agent; a source
// that cannot be searched is named in "not_searched", never a failure.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "records/revenue_map_records.hpp"
#include "services/books/company_db_client.hpp"
#include "services/books/company_session.hpp"

namespace qm::company_lookup {

inline constexpr std::string_view kRule =
    "Cite a database company as its `cite` (db:<market>/<id>). Never use a company with marketing_opt_out: true "
    "for outreach. An empty list means none in the sources searched, not that no such company exists. For a name "
    "search, the company named is `match` (a name_match: exact result); a partial match is another company or a "
    "subsidiary, never the one named.";
inline constexpr std::string_view kNotUsed = "this app does not use the company database";

/// Where a look-up reads and how it reaches the database.
struct Sources {
  std::string base_url;
  std::filesystem::path cache;
  std::filesystem::path vault;
  company_session::CompanyDb reads_company_db = company_session::kReadsCompanyDb;
  company_db_client::CallOptions call;
};

nlohmann::json find_companies(const Sources& sources, const revenue_map_records::CompanyQuery& query);
/// The change feed of the followed companies.
nlohmann::json company_changes(const Sources& sources);
/// Gives every row with an id that cites a "cite".
void add_cites(nlohmann::json& rows);
/// One request body of the company route: "find" (the default), "changes"
/// or "sources"; an unknown action answers "ok" false.
nlohmann::json companies_action(const nlohmann::json& body, company_session::CompanyDb reads_company_db);

}  // namespace qm::company_lookup
