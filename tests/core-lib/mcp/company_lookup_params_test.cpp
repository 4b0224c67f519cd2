/*
 * Checks that reading the company tool's arguments splits `action` from the query fields, skips
 * unknown keys and words wrong types precisely, and that the published schema requires no field.
 */
#include "mcp/company_lookup_params.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm {
namespace {

// Bad JSON text records a failure but does not stop the test, which then goes on with a null
// value.
nlohmann::json json(std::string_view text) {
  auto v = codec::parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : nlohmann::json();
}

TEST(CompanyLookupParams, TakesTheQueryBesideItsAction) {
  auto read = company_lookup_params::read(
      json(R"({"action": "find", "name": "Acme", "limit": 5, "other": 1})"));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->action, "find");
  EXPECT_EQ(read->query.name, "Acme");
  EXPECT_EQ(read->query.limit, 5u);
  // A default-constructed json is null, so parameters that were never given read without an error.
  EXPECT_TRUE(company_lookup_params::read(nlohmann::json()));
  EXPECT_EQ(company_lookup_params::read(json(R"({"limit": "x"})")).error().message(),
            "invalid type: string \"x\", expected u32");
  EXPECT_EQ(company_lookup_params::read(json(R"({"action": 5})")).error().message(),
            "invalid type: integer `5`, expected a string");
  const auto& schema = company_lookup_params::schema();
  EXPECT_EQ(schema["title"], "ZelCompaniesParams");
  EXPECT_EQ(schema["description"],
            "What the agent asks. Any combination; empty fields are ignored.");
  EXPECT_EQ(schema["properties"].size(), 13u);
  EXPECT_FALSE(schema.contains("required"));
  // The schema is const here, and operator[] on a const object needs the key to exist, so the
  // default has to be an explicit null.
  EXPECT_EQ(schema["properties"]["limit"]["default"], nullptr);
}

}  // namespace
}  // namespace qm
