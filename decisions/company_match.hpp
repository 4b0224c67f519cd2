#pragma once
// The company look-up's filter: a web address or e-mail address reduced to
// its bare domain, and whether a stored company passes a query.

#include <string>
#include <string_view>

#include "records/revenue_map_records.hpp"

namespace qm::company_match {

/// "https://user@WWW.Example.com:8080/a" and "me@example.com" give
/// "example.com"; possibly empty.
std::string normalise_domain(std::string_view text);
/// Whether the company passes every condition of the query (its name, domain,
/// registry id, market, sector, size, revenue and status).
bool company_matches(const revenue_map_records::Company& company,
                     const revenue_map_records::CompanyQuery& query);

}  // namespace qm::company_match
