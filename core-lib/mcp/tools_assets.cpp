#include "mcp/tools_assets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "mcp/registry_access.hpp"

namespace qm::tools_assets {
namespace {

constexpr std::array<std::string_view, 14> kWriteKeywords = {
    "INSERT",  "UPDATE", "DELETE", "DROP",   "ALTER", "CREATE", "TRUNCATE",
    "REPLACE", "MERGE",  "ATTACH", "DETACH", "COPY",  "EXPORT", "IMPORT"};

constexpr std::string_view kFilterSelect =
    "SELECT file_path, item_type, datetime(captured_at, 'unixepoch') as captured_date, status, caption, people, locality, location_name, device_make, device_model, latitude, longitude, identity_id FROM registry_items WHERE {} ORDER BY captured_at DESC";

constexpr std::string_view kNoFilters =
    "query_assets called with no `query` and no structured filters. Pass at least one of: date_from, date_to, person, caption_contains, item_type, identity_id, has_location, device_make, device_model — or pass a raw SELECT in `query`.";

std::string more_rows_note(std::uint32_t limit) {
  return fmt::format(
      "More rows match: only the first {} are shown. Pass a larger `limit`, or page with ORDER BY … LIMIT n OFFSET m in `query`.",
      limit);
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view without_trailing_semicolons(std::string_view text) {
  while (!text.empty() && text.back() == ';')
    text.remove_suffix(1);
  return text;
}

// A filter statement: its WHERE conditions with numbered parameters, and the
// texts bound to them (agent text never becomes part of the SQL).
struct FilterStatement {
  std::vector<std::string> conditions;
  std::vector<std::string> texts;

  void add_text(std::string_view pattern, const std::string& value) {
    texts.push_back(value);
    conditions.push_back(fmt::format(fmt::runtime(pattern), texts.size()));
  }
};

// Whether an equality on one of our indexed columns matches fewer than a few
// thousand rows, so that its index is the fast way in. On a common value
// (photos are most of an archive) walking the capture-time index newest
// first stops after the row cap, where the equality index would have every
// match sorted first.
bool matches_few_rows(registry_access::IndexConnection* index, std::string_view column,
                      const std::string& value) {
  constexpr std::uint64_t kFewRows = 5000;
  if (index == nullptr) return false;
  std::vector<std::string> texts{value};
  auto batch = registry_access::read_rows(
      *index, fmt::format("SELECT 1 FROM registry_items WHERE {} = ?1 LIMIT {}", column, kFewRows),
      kFewRows, texts);
  return batch && batch->rows.size() < kFewRows;
}

std::optional<FilterStatement> filter_statement(const QueryAssetsParams& p,
                                                registry_access::IndexConnection* index) {
  FilterStatement s;
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (given(p.date_from))
    s.add_text("captured_at >= CAST(strftime('%s', ?{}) AS INTEGER)", *p.date_from);
  if (given(p.date_to))
    s.add_text("captured_at <= CAST(strftime('%s', ?{}) AS INTEGER)", *p.date_to);
  if (given(p.person))
    s.add_text("people IS NOT NULL AND people LIKE '%' || ?{} || '%' COLLATE NOCASE", *p.person);
  if (given(p.caption_contains))
    s.add_text("caption IS NOT NULL AND caption LIKE '%' || ?{} || '%' COLLATE NOCASE",
               *p.caption_contains);
  // A unary plus keeps the planner off a column's index.
  if (given(p.item_type))
    s.add_text(
        matches_few_rows(index, "item_type", *p.item_type) ? "item_type = ?{}" : "+item_type = ?{}",
        *p.item_type);
  if (given(p.identity_id))
    s.add_text(matches_few_rows(index, "identity_id", *p.identity_id) ? "identity_id = ?{}"
                                                                      : "+identity_id = ?{}",
               *p.identity_id);
  if (p.has_location)
    s.conditions.push_back(*p.has_location ? "latitude IS NOT NULL AND longitude IS NOT NULL"
                                           : "(latitude IS NULL OR longitude IS NULL)");
  if (given(p.device_make))
    s.add_text("device_make IS NOT NULL AND device_make LIKE '%' || ?{} || '%' COLLATE NOCASE",
               *p.device_make);
  if (given(p.device_model))
    s.add_text("device_model IS NOT NULL AND device_model LIKE '%' || ?{} || '%' COLLATE NOCASE",
               *p.device_model);
  if (s.conditions.empty()) return std::nullopt;
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The agent's own text narrowed to rows with both coordinates.
std::string shape_for_radius(std::string_view query) {
  std::string upper = upper_ascii(query);
  std::string_view text = without_trailing_semicolons(ascii::trim(query));
  bool names_both =
      upper.find("LATITUDE") != std::string::npos && upper.find("LONGITUDE") != std::string::npos;
  if (!names_both && query.find('*') == std::string_view::npos)
    return fmt::format(
        "SELECT *, latitude, longitude FROM ({}) WHERE latitude IS NOT NULL AND longitude IS NOT NULL",
        text);
  bool has_where = upper_ascii(text).find("WHERE") != std::string::npos;
  return fmt::format("{}{}", text,
                     has_where ? " AND latitude IS NOT NULL AND longitude IS NOT NULL"
                               : " WHERE latitude IS NOT NULL AND longitude IS NOT NULL");
}

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  constexpr double k = 0.017453292519943295;
  double s1 = std::sin(k * (lat2 - lat1) / 2);
  double s2 = std::sin(k * (lon2 - lon1) / 2);
  double a = s1 * s1 + std::cos(k * lat1) * std::cos(k * lat2) * s2 * s2;
  return 12742000.0 * std::asin(std::sqrt(a));
}

ToolOutcome radius_query(registry_access::IndexConnection& index, const std::string& sql,
                         const std::vector<std::string>& texts, std::uint32_t limit, double lat,
                         double lon, double radius) {
  std::uint64_t candidates = 10ull * limit;
  auto batch = registry_access::read_rows(index, sql, candidates, texts,
                                          registry_access::OnStepError::KeepRowsRead);
  if (!batch) {
    if (batch.error().failure == registry_access::QueryFailure::Parameters)
      return tool_outcome::error_text("Query error: " + batch.error().message);
    return tool_outcome::error_text("SQL error: " + batch.error().message);
  }
  auto first_named = [&](std::string_view name) {
    return std::find(batch->columns.begin(), batch->columns.end(), name) != batch->columns.end();
  };
  bool has_coordinates = first_named("latitude") && first_named("longitude");
  std::vector<std::pair<double, nlohmann::json>> kept;
  if (has_coordinates) {
    for (auto& row : batch->rows) {
      const auto& la = row["latitude"];
      const auto& lo = row["longitude"];
      if (!la.is_number() || !lo.is_number()) continue;
      double d = haversine_m(lat, lon, la.get<double>(), lo.get<double>());
      if (!(d <= radius)) continue;
      double rounded = std::round(d * 10) / 10;
      row["distance_m"] = rounded;
      kept.emplace_back(rounded, std::move(row));
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  bool cut = kept.size() > limit || batch->rows.size() >= candidates;
  if (kept.size() > limit) kept.resize(limit);
  nlohmann::json rows = nlohmann::json::array();
  for (auto& [distance, row] : kept)
    rows.push_back(std::move(row));
  ToolResult result{{{"text", registry_access::to_pretty_json(rows)}}, false};
  if (batch->cut_at_bytes)
    result.content.push_back({"text", registry_access::answer_cut_note()});
  else if (cut)
    result.content.push_back({"text", more_rows_note(limit)});
  return result;
}

}  // namespace

std::optional<std::string> screen_agent_sql(std::string_view query) {
  std::string upper = upper_ascii(query);
  for (auto keyword : kWriteKeywords) {
    std::string spaced = std::string(keyword) + " ";
    bool found = upper.starts_with(spaced);
    for (char before : {' ', '\n', '\t'}) {
      if (found) break;
      found = upper.find(std::string(1, before) + spaced) != std::string::npos;
    }
    if (found) return fmt::format("Only SELECT queries are allowed. Found: {}", keyword);
  }
  std::string_view start = upper;
  while (!start.empty() &&
         (start.front() == ' ' || start.front() == '\t' || start.front() == '\n' ||
          start.front() == '\r' || start.front() == '\f' || start.front() == '\v'))
    start.remove_prefix(1);
  if (!start.starts_with("SELECT") && !start.starts_with("WITH"))
    return "Query must start with SELECT or WITH";
  return std::nullopt;
}

ToolOutcome query_assets(const McpServer& server, QueryAssetsParams p) {
  std::uint32_t limit = p.limit.value_or(100);
  std::string sql;
  std::vector<std::string> texts;
  bool radius = p.latitude && p.longitude;
  if (p.query) {
    if (auto refusal = screen_agent_sql(*p.query)) return tool_outcome::error_text(*refusal);
    sql = radius ? shape_for_radius(*p.query) : *p.query;
  } else if (!filter_statement(p, nullptr)) {
    return tool_outcome::error_text(std::string(kNoFilters));
  }
  auto index = registry_access::open_registry_index(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  if (!p.query) {
    auto filters = filter_statement(p, index->get());
    if (radius) filters->conditions.push_back("latitude IS NOT NULL AND longitude IS NOT NULL");
    sql = fmt::format(fmt::runtime(kFilterSelect), join(filters->conditions, " AND "));
    // Our own statement tells the planner how many rows are wanted (ten
    // times the cap are candidates of the radius filter); agent SQL runs as
    // written and its rows are capped while read.
    if (radius) sql += fmt::format(" LIMIT {}", 10ull * limit);
    texts = std::move(filters->texts);
  }
  if (radius)
    return radius_query(**index, sql, texts, limit, *p.latitude, *p.longitude,
                        p.radius_meters.value_or(500.0));
  if (!p.query) sql = registry_access::with_row_limit(sql, limit);
  auto rows = registry_access::run_query_json(**index, sql, limit, texts);
  if (!rows) return tool_outcome::error_text(rows.error().display());
  ToolResult result{{{"text", std::move(rows->rows_text)}}, false};
  if (rows->cut_at_bytes)
    result.content.push_back({"text", registry_access::answer_cut_note()});
  else if (rows->truncated)
    result.content.push_back({"text", more_rows_note(limit)});
  return result;
}

ToolOutcome get_asset(const McpServer& server, GetAssetParams p) {
  auto index = registry_access::open_registry_index(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  std::vector<std::string> texts{p.search};
  auto rows = registry_access::run_query_json(
      **index,
      "SELECT * FROM registry_items WHERE file_path LIKE '%' || ?1 || '%' OR transcription LIKE '%' || ?1 || '%' LIMIT 10",
      10, texts);
  if (!rows) return tool_outcome::error_text(rows.error().display());
  return tool_outcome::text(std::move(rows->rows_text));
}

ToolOutcome get_stats(const McpServer& server) {
  struct Section {
    std::string_view title;
    std::string_view sql;
    std::uint32_t limit;
  };
  static constexpr std::array<Section, 4> kSections = {{
      {"## Counts by Type",
       "SELECT item_type, COUNT(*) as count FROM registry_items GROUP BY item_type ORDER BY count DESC",
       100},
      {"## Status by Type",
       "SELECT item_type, status, COUNT(*) as count FROM registry_items GROUP BY item_type, status ORDER BY item_type, count DESC",
       100},
      {"## By Account",
       "SELECT identity_id, item_type, COUNT(*) as count FROM registry_items GROUP BY identity_id, item_type ORDER BY identity_id, count DESC",
       100},
      {"## Knowledge Graph Coverage",
       "SELECT SUM(CASE WHEN people IS NOT NULL AND people != '' THEN 1 ELSE 0 END) as with_people, SUM(CASE WHEN locality IS NOT NULL AND locality != '' THEN 1 ELSE 0 END) as with_locality, SUM(CASE WHEN location_name IS NOT NULL AND location_name != '' THEN 1 ELSE 0 END) as with_location_name, SUM(CASE WHEN latitude IS NOT NULL THEN 1 ELSE 0 END) as with_gps, SUM(CASE WHEN albums IS NOT NULL AND albums != '' THEN 1 ELSE 0 END) as with_albums, COUNT(*) as total FROM registry_items WHERE item_type IN ('photo', 'video')",
       1},
  }};
  auto index = registry_access::open_registry_index(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  std::vector<std::string> sections;
  for (const auto& section : kSections) {
    auto rows = registry_access::run_query_json(
        **index, registry_access::with_row_limit(section.sql, section.limit), section.limit);
    sections.push_back(rows ? fmt::format("{}\n{}", section.title, rows->rows_text)
                            : fmt::format("{}\nError: {}", section.title, rows.error().display()));
  }
  sections.push_back(
      "\n## Photos\n{\"photos_access\":\"unsupported\",\"reading\":false,\"rule\":\"This computer has no photo library to read. Do not ask a `kind: photos` card; say photo reading needs the Mac app.\"}");
  return tool_outcome::text(join(sections, "\n\n"));
}

}  // namespace qm::tools_assets
