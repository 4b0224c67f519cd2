// Map answers, next actions and the company look-up.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/revenue_map_records.hpp"

namespace qm::revenue_map_records {
namespace {

using api_records_test::sorted;

// An unset `due` is left out of a next action, while the empty optionals of a company are written
// as null, so code that reads these answers has to cope with both forms. A next action with
// neither ring nor timing set is written with ring 0 and `no_step`.
TEST(RevenueMapRecords, NextActionAndCompanyKeys) {
  NextAction bare;
  bare.slug = "acme";
  bare.name = "Acme";
  bare.ring_name = "Core";
  EXPECT_EQ(sorted(bare),
            R"({"name":"Acme","ring":0,"ring_name":"Core","slug":"acme","when":"no_step"})");
  bare.when = NextStepTiming::Overdue;
  bare.due = "2026-01-01";
  EXPECT_EQ(
      sorted(bare),
      R"({"due":"2026-01-01","name":"Acme","ring":0,"ring_name":"Core","slug":"acme","when":"overdue"})");

  Company company;
  company.name = "Acme AB";
  company.cite = "db:se/1";
  company.source = "b2b-db";
  EXPECT_EQ(
      sorted(company),
      R"({"cite":"db:se/1","domain":null,"identity":null,"market":null,"marketing_opt_out":null,"name":"Acme AB","registry_id":null,"sector":null,"size_band":null,"source":"b2b-db","source_date":null,"status":null})");
  EXPECT_EQ(sorted(MapListItem{"North", "north"}), R"({"name":"North","slug":"north"})");
}

// The limit falls back to 25 when it is missing or is not a number, and is otherwise held within 1
// to 100: 0 becomes 1 and 500 becomes 100. For a repeated key the last value counts, so 10
// followed by 7 gives 7.
TEST(RevenueMapRecords, CompanyQueryAndLimit) {
  struct Case {
    const char* body;
    std::uint32_t limit;
    // True when the query holds a non-empty name; null and an empty string both count as unnamed.
    bool named;
  } cases[] = {
      {R"({"action":"find","name":"Acme"})", 100, true},
      {R"({"name":"Acme","limit":0})", 1, true},
      {R"({"limit":500})", 100, false},
      {R"({})", 25, false},
      {R"({"limit":"10"})", 25, false},
      {R"({"limit":10,"limit":7})", 7, false},
      {R"({"name":null,"follow":null})", 25, false},
      {R"({"name":""})", 25, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto tree = codec::parse_json_value(c.body);
    // The tree is dereferenced just below, so a body that does not parse has to end the test here.
    ASSERT_TRUE(tree);
    const CompanyQuery q = read_company_query(*tree);
    EXPECT_EQ(company_limit(q), c.limit);
    EXPECT_EQ(q.name.has_value() && !q.name->empty(), c.named);
  }
}

}  // namespace
}  // namespace qm::revenue_map_records
