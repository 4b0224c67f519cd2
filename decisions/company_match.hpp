#pragma once
// The company look-up's filter: a web address or e-mail address reduced to
// its bare domain, and whether a stored company passes a query.

#include <optional>
#include <string>
#include <string_view>

namespace qm::company_match {

/// The fields of a stored company that the filter reads.
struct Company {
  std::string name;
  std::optional<std::string> market = std::nullopt;
  std::optional<std::string> registry_id = std::nullopt;
  std::optional<std::string> domain = std::nullopt;
  std::optional<std::string> sector = std::nullopt;
  std::optional<std::string> size_band = std::nullopt;
  std::optional<std::string> revenue_band = std::nullopt;
  std::optional<std::string> status = std::nullopt;
};

/// The conditions of a look-up; each given one must hold.
struct CompanyFilter {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> domain = std::nullopt;
  std::optional<std::string> registry_id = std::nullopt;
  std::optional<std::string> market = std::nullopt;  // applies even when empty
  std::optional<std::string> sector = std::nullopt;  // a prefix: a code matches the codes below it
  std::optional<std::string> size = std::nullopt;
  std::optional<std::string> revenue = std::nullopt;
  std::optional<std::string> status = std::nullopt;
};

/// "https://user@WWW.Example.com:8080/a" and "me@example.com" give
/// "example.com"; possibly empty.
std::string normalise_domain(std::string_view text);
/// Whether the company passes every condition of the filter.
bool company_matches(const Company& company, const CompanyFilter& filter);

}  // namespace qm::company_match
