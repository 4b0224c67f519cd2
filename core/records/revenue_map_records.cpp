/*
 * Settles a company search's limit and reads its query leniently.
 */
#include "records/revenue_map_records.hpp"

#include <algorithm>

#include "codec/codec.hpp"

namespace qm::revenue_map_records {

std::uint32_t company_limit(const CompanyQuery& query) {
  const bool by_name = query.name && !query.name->empty();
  // An empty name counts as none, giving 25; an explicit 0 becomes 1 and 500 becomes 100.
  const std::uint32_t asked = query.limit.value_or(by_name ? 100 : 25);
  return std::clamp<std::uint32_t>(asked, 1, 100);
}

CompanyQuery read_company_query(const nlohmann::json& body) {
  auto query = codec::from_value<CompanyQuery>(body);
  return query ? *query : CompanyQuery{};
}

}  // namespace qm::revenue_map_records
