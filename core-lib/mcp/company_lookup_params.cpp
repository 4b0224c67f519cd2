/*
 * Splits one flat arguments object into an action and a company query, and publishes one schema
 * covering both. Reading takes the "action" key out first and decodes the two parts separately,
 * each through its own codec description. The schema goes the other way: it starts from the
 * query's and adds "action" by hand, so a change to that key must be made in both places.
 */
#include "mcp/company_lookup_params.hpp"

#include "codec/codec.hpp"
#include "mcp/param_schema.hpp"

namespace qm {
namespace {

// Holds the one key that is not part of the query, so that the codec can check its type as well.
struct ActionOnly {
  std::optional<std::string> action;
};

}  // namespace

namespace codec {
template <>
struct Describe<ActionOnly> {
  static constexpr std::string_view name = "ZelCompaniesParams";
  static constexpr auto fields = std::make_tuple(field("action", &ActionOnly::action));
};
}  // namespace codec

namespace param_schema {
// Pairs each query key with its description; a key here must match the query's key exactly.
// "action" is absent because it is no field of the query, and schema() describes it instead.
template <>
struct FieldDocs<revenue_map_records::CompanyQuery> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name", "Part of the company's name."},
      {"domain",
       "The company's web domain (`"
       "brightkettle.fi"
       "`; a URL is fine, it is normalised)."},
      {"registry_id", "The register's own id (with `market`)."},
      {"market", "The market, ISO 3166-1 alpha-2 lower case (`se`, `fi`, `uk`, not `gb`)."},
      {"sector",
       "Industry code prefix in the market's own scheme (NACE-based: `62` is IT services)."},
      {"size", "Headcount band, as the register gives it (`10-19`, `50-99`)."},
      {"revenue",
       "Yearly revenue band in EUR, from filed annual reports: `0`, `1-100k`,\n`100k-500k`, `500k-2M`, `2M-10M`, `10M-50M`, `50M-250M`, `250M+`. Only some\nmarkets carry it (Sweden so far); elsewhere it matches nothing."},
      {"status", "`active`, `dormant`, `in_liquidation`, … (default: any)."},
      {"limit", "Results per page (default 25, at most 100)."},
      {"cursor", "The `next_cursor` of a previous answer, for the next page."},
      {"follow", "Follow the companies returned, so the change feed reports on them."},
      {"workspace_id", "After a `which_workspace` answer and a card: the firm the person chose."},
  });
};
}  // namespace param_schema

namespace company_lookup_params {

Result<CompanyLookupParams> read(const nlohmann::json& arguments) {
  // Works on a copy, because the "action" key is erased below; null arguments count as an empty
  // object.
  nlohmann::json object = arguments.is_null() ? nlohmann::json::object() : arguments;
  if (!object.is_object()) {
    // Decoding a non-object is done for the codec's own refusal message.
    auto refused = codec::from_value<ActionOnly>(object);
    if (!refused) return fail(refused.error().message());
  }
  CompanyLookupParams params;
  nlohmann::json action = nlohmann::json::object();
  // For {"action": "changes", "market": "se"}, action becomes {"action": "changes"} and object
  // keeps {"market": "se"}, so the query decoder does not meet a key foreign to it. The action's
  // value is not compared with the known words here.
  if (auto it = object.find("action"); it != object.end()) {
    action["action"] = *it;
    object.erase(it);
  }
  auto read_action = codec::from_value<ActionOnly>(action);
  if (!read_action) return fail(read_action.error().message());
  params.action = std::move(read_action->action);
  auto query = codec::from_value<revenue_map_records::CompanyQuery>(object);
  if (!query) return fail(query.error().message());
  params.query = std::move(*query);
  return params;
}

const nlohmann::json& schema() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ runs this initialisation once even when threads race.
  static const nlohmann::json kSchema = [] {
    nlohmann::json s = param_schema::schema_of<revenue_map_records::CompanyQuery>();
    s["title"] = "ZelCompaniesParams";
    s["description"] = "What the agent asks. Any combination; empty fields are ignored.";
    s["properties"]["action"] = {
        {"type", "string"},
        {"nullable", true},
        {"description",
         "`find` (default): companies matching the query. `changes`: what changed\nfor the companies you followed. `sources`: each database source's licence\nand attribution text."}};
    return s;
  }();
  return kSchema;
}

}  // namespace company_lookup_params
}  // namespace qm
