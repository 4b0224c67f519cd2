#pragma once
// Records of the revenue-map routes: a created or moved map, a party's next
// step on a map's board, the map lists, and the company look-up's query and
// results. The answers are written with sorted keys.

#include <cstdint>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "records/next_step_timing.hpp"

namespace qm::revenue_map_records {

/// The create action's map.
struct CreatedMap {
  std::string slug;
  std::string name;
  /// "Notes/leadloom/maps/<slug>".
  std::string folder;
  std::string ask;
  std::string next_step;
  friend bool operator==(const CreatedMap&, const CreatedMap&) = default;
};

/// The archive and restore actions' map.
struct MovedMap {
  std::string slug;
  std::string name;
  std::string folder;
  friend bool operator==(const MovedMap&, const MovedMap&) = default;
};

/// One party of a map with its next step.
struct NextAction {
  std::string slug;
  std::string name;
  std::uint64_t ring = 0;
  std::string ring_name;
  NextStepTiming when = NextStepTiming::NoStep;
  std::optional<std::string> next_step;
  std::optional<std::string> due;
  std::optional<std::string> next_step_talk;
  std::optional<std::string> deal;
  std::optional<std::string> last_touch;
  friend bool operator==(const NextAction&, const NextAction&) = default;
};

/// An element of the `maps` and `archived` lists.
struct MapListItem {
  std::string name;
  std::string slug;
  friend bool operator==(const MapListItem&, const MapListItem&) = default;
};

/// What to look for in the company database and the person's own records.
/// Every key may be absent or null.
struct CompanyQuery {
  std::optional<std::string> name;
  std::optional<std::string> domain;
  std::optional<std::string> registry_id;
  std::optional<std::string> market;
  std::optional<std::string> sector;
  std::optional<std::string> size;
  std::optional<std::string> revenue;
  std::optional<std::string> status;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
  std::optional<bool> follow;
  std::optional<std::string> workspace_id;
  friend bool operator==(const CompanyQuery&, const CompanyQuery&) = default;
};

/// The number of companies to ask for: `limit`, else 100 with a name and 25
/// without, capped at 100, and at least 1.
std::uint32_t company_limit(const CompanyQuery& query);

/// The find action reads the body as a query; a body that does not fit is
/// the empty query (the route never refuses it).
CompanyQuery read_company_query(const nlohmann::json& body);

/// One company found.
struct Company {
  std::string name;
  std::optional<std::string> market;
  std::optional<std::string> registry_id;
  std::optional<std::string> domain;
  std::optional<std::string> sector;
  std::optional<std::string> size_band;
  std::optional<std::string> revenue_band;
  std::optional<std::string> financials_period_end;
  std::optional<std::string> status;
  /// Never to be used for outreach when true.
  std::optional<bool> marketing_opt_out;
  std::string cite;
  /// The database's source name, "b2b-db", or "records".
  std::string source;
  std::optional<std::string> source_date;
  std::optional<std::string> identity;
  /// "exact" or "partial", only for a search by name.
  std::optional<std::string> name_match;
  std::optional<std::string> lei;
  std::optional<std::string> parent_id;
  std::optional<std::string> ultimate_parent_id;
  friend bool operator==(const Company&, const Company&) = default;
};

}  // namespace qm::revenue_map_records

namespace qm::codec {

template <>
struct Describe<revenue_map_records::CreatedMap> {
  using R = revenue_map_records::CreatedMap;
  static constexpr std::string_view name = "CreatedMap";
  static constexpr auto fields =
      std::make_tuple(field("slug", &R::slug), field("name", &R::name), field("folder", &R::folder),
                      field("ask", &R::ask), field("next_step", &R::next_step));
};

template <>
struct Describe<revenue_map_records::MovedMap> {
  using R = revenue_map_records::MovedMap;
  static constexpr std::string_view name = "MovedMap";
  static constexpr auto fields = std::make_tuple(field("slug", &R::slug), field("name", &R::name),
                                                 field("folder", &R::folder));
};

template <>
struct Describe<revenue_map_records::NextAction> {
  using R = revenue_map_records::NextAction;
  static constexpr std::string_view name = "NextAction";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("name", &R::name), field("ring", &R::ring),
      field("ring_name", &R::ring_name), field("when", &R::when),
      field("next_step", &R::next_step).skip_if_none(), field("due", &R::due).skip_if_none(),
      field("next_step_talk", &R::next_step_talk).skip_if_none(),
      field("deal", &R::deal).skip_if_none(), field("last_touch", &R::last_touch).skip_if_none());
};

template <>
struct Describe<revenue_map_records::MapListItem> {
  using R = revenue_map_records::MapListItem;
  static constexpr std::string_view name = "MapListItem";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("slug", &R::slug));
};

template <>
struct Describe<revenue_map_records::CompanyQuery> {
  using R = revenue_map_records::CompanyQuery;
  static constexpr std::string_view name = "CompanyQuery";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name).default_value(), field("domain", &R::domain).default_value(),
      field("registry_id", &R::registry_id).default_value(),
      field("market", &R::market).default_value(), field("sector", &R::sector).default_value(),
      field("size", &R::size).default_value(), field("revenue", &R::revenue).default_value(),
      field("status", &R::status).default_value(), field("limit", &R::limit).default_value(),
      field("cursor", &R::cursor).default_value(), field("follow", &R::follow).default_value(),
      field("workspace_id", &R::workspace_id).default_value());
};

template <>
struct Describe<revenue_map_records::Company> {
  using R = revenue_map_records::Company;
  static constexpr std::string_view name = "Company";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("market", &R::market), field("registry_id", &R::registry_id),
      field("domain", &R::domain), field("sector", &R::sector), field("size_band", &R::size_band),
      field("revenue_band", &R::revenue_band).skip_if_none(),
      field("financials_period_end", &R::financials_period_end).skip_if_none(),
      field("status", &R::status), field("marketing_opt_out", &R::marketing_opt_out),
      field("cite", &R::cite), field("source", &R::source), field("source_date", &R::source_date),
      field("identity", &R::identity), field("name_match", &R::name_match).skip_if_none(),
      field("lei", &R::lei).skip_if_none(), field("parent_id", &R::parent_id).skip_if_none(),
      field("ultimate_parent_id", &R::ultimate_parent_id).skip_if_none());
};

}  // namespace qm::codec
