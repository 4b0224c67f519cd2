/*
 * Compares the JSON Schemas generated from the parameter records with literal JSON, some whole and
 * some one member at a time, so that a changed keyword in what clients are told shows up here.
 */
#include "mcp/param_schema.hpp"

#include <gtest/gtest.h>

#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm {
namespace {

TEST(ParamSchema, Shapes) {
  using param_schema::schema_of;
  // An optional number stays typed but is marked nullable and is left out of "required", which
  // below names only query.
  EXPECT_EQ(schema_of<SearchOcrParams>()["properties"]["limit"],
            nlohmann::json({{"description", "Max results (default 50)"},
                            {"format", "uint32"},
                            {"minimum", 0},
                            {"nullable", true},
                            {"type", "integer"}}));
  EXPECT_EQ(schema_of<SearchOcrParams>()["required"], nlohmann::json({"query"}));
  EXPECT_EQ(schema_of<SearchOcrParams>()["$schema"],
            "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(schema_of<SearchOcrParams>()["title"], "SearchOcrParams");
  EXPECT_FALSE(schema_of<QueryAssetsParams>().contains("required"));
  EXPECT_EQ(schema_of<LocalLlmUnloadParams>()["properties"]["hold_minutes"]["format"], "uint64");
  // This property has no "type", so its schema puts no limit on the kind of JSON passed.
  EXPECT_EQ(schema_of<RenderFilmParams>()["properties"]["edl"],
            nlohmann::json(
                {{"default", nullptr},
                 {"description",
                  "The edit list itself (the JSON object described in the tool's description)."}}));
  EXPECT_EQ(schema_of<RenderFilmParams>()["properties"]["edl_path"].size(), 4u);
  // Here "properties" is absent altogether, while no_params_schema carries an empty one and
  // neither title nor "$schema".
  EXPECT_EQ(schema_of<VaultSyncParams>(), nlohmann::json({{"$schema", param_schema::kMetaSchema},
                                                          {"title", "VaultSyncParams"},
                                                          {"type", "object"}}));
  EXPECT_EQ(param_schema::no_params_schema(),
            nlohmann::json({{"type", "object"}, {"properties", nlohmann::json::object()}}));
}

}  // namespace
}  // namespace qm
