/*
 * Reduces a web address to its bare domain and tests a company against a query. The query's
 * conditions are checked one after another and the first that fails decides; a condition that is
 * not set restricts nothing, so an empty query matches every company.
 */
#include "decisions/company_match.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::company_match {
namespace {

bool is_scheme(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Treats an empty text like a missing one. The pointer leads into the optional passed in and is
// valid only as long as that is.
const std::string* given(const std::optional<std::string>& value) {
  return value && !value->empty() ? &*value : nullptr;
}

}  // namespace

std::string normalise_domain(std::string_view text) {
  std::string lowered = ascii::to_lower(ascii::trim(text));
  std::string_view rest = lowered;
  if (const auto scheme_end = rest.find("://");
      scheme_end != std::string_view::npos && is_scheme(rest.substr(0, scheme_end)))
    rest.remove_prefix(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("#/?"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  // "www." alone stays: only a longer text loses the prefix.
  if (rest.size() > 4 && rest.starts_with("www.")) rest.remove_prefix(4);
  while (rest.ends_with('.')) rest.remove_suffix(1);
  return std::string(rest);
}

bool company_matches(const revenue_map_records::Company& company,
                     const revenue_map_records::CompanyQuery& filter) {
  if (const auto* domain = given(filter.domain)) {
    const std::string wanted = normalise_domain(*domain);
    // The company's domain is compared as stored, so it must already be in normalised form.
    if (!wanted.empty() && company.domain != wanted) return false;
  }
  // Unlike the other conditions, an empty market still counts as set and is compared.
  if (filter.market) {
    if (!company.market || unicode::to_lower(*company.market) != unicode::to_lower(*filter.market)) return false;
  }
  if (const auto* id = given(filter.registry_id); id && company.registry_id != *id) return false;
  if (const auto* name = given(filter.name);
      name && unicode::to_lower(company.name).find(unicode::to_lower(*name)) == std::string::npos)
    return false;
  // The sector is matched by its beginning, case included, whereas the name may match anywhere and
  // in any case.
  if (const auto* sector = given(filter.sector); sector && !(company.sector && company.sector->starts_with(*sector)))
    return false;
  if (const auto* size = given(filter.size); size && company.size_band != *size) return false;
  if (const auto* revenue = given(filter.revenue); revenue && company.revenue_band != *revenue) return false;
  if (const auto* status = given(filter.status); status && company.status != *status) return false;
  return true;
}

}  // namespace qm::company_match
