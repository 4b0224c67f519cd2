#pragma once
// Companies as the look-up answers them, from two places: the vault's
// company notes ("Notes/leadloom/companies/*.md") and rows fetched from the
// company database, kept in the per-user cache folder "zel-companies"
// (a 0700 folder; every file written atomically): "rows/{id}.json" (the
// fetch time and the row as received), "followed.json" (the followed ids)
// and "changes-cursor" (the change feed's place).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/revenue_map_records.hpp"

namespace qm::company_records {

using revenue_map_records::Company;

inline constexpr std::string_view kNotesFolder = "Notes/leadloom/companies";

/// The company notes in path order.
std::vector<Company> read_company_notes(const std::filesystem::path& vault);
/// A database row as a company; none without a usable id.
std::optional<Company> company_from_row(const nlohmann::json& row);
/// The normalised domain, else "market:registry_id", else none.
std::optional<std::string> company_key(const std::optional<std::string>& domain,
                                       const std::optional<std::string>& market,
                                       const std::optional<std::string>& registry_id);
/// "SE:123" cites as "db:se/123".
std::optional<std::string> cite_for_id(std::string_view id);
/// The name's words, lower-cased, legal-form words left out.
std::vector<std::string> name_words(std::string_view name);
/// False only when both names give the same non-empty words in order.
bool names_differ(std::string_view asked, std::string_view name);

/// The per-user cache folder "zel-companies".
std::filesystem::path cache_dir();
/// Keeps one fetched row (a row without an id is not kept).
void cache_row(const std::filesystem::path& cache, const nlohmann::json& row);
/// The rows kept, each as received.
std::vector<nlohmann::json> cached_rows(const std::filesystem::path& cache);
std::vector<std::string> read_followed(const std::filesystem::path& cache);
/// Adds ids not yet followed, keeping the order.
void follow_companies(const std::filesystem::path& cache, const std::vector<std::string>& ids);
/// The change feed's stored cursor, trimmed; none when missing or blank.
std::optional<std::string> read_cursor(const std::filesystem::path& cache);
void write_cursor(const std::filesystem::path& cache, std::string_view cursor);

/// A member of a row when it is a non-empty text.
std::optional<std::string> row_text(const nlohmann::json& row, std::string_view key);

}  // namespace qm::company_records
