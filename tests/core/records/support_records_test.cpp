// Problem reports, model defaults and review requests.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/support_records.hpp"

namespace qm::support_records {
namespace {

using api_records_test::body_error;
using api_records_test::sorted;

// When several required fields are missing the first is reported, so `{}` names `ram_gb` and only
// a body with that field gets as far as `arch`. Memory must be a whole number that fits 32
// unsigned bits: 4294967296 is one past the largest and is refused as a value, while 16.0 is
// refused as a type.
TEST(SupportRecords, Bodies) {
  struct Case {
    std::string got;
    // Empty for a body that must be accepted. `BugReportBody` takes even `[]`, because none of its
    // fields is required, while `OpenBody` needs `paths` but lets the list be empty.
    const char* want;
  } cases[] = {
      {body_error<BugReportBody>("{}"), ""},
      {body_error<BugReportBody>("[]"), ""},
      {body_error<BugReportBody>(R"({"description":5})"),
       "description: invalid type: integer `5`, expected a string at line 1 column 16"},
      {body_error<BugReportBody>(R"({"report_ref":"a","report_ref":"b"})"),
       "duplicate field `report_ref` at line 1 column 30"},
      {body_error<FollowUpBody>("{}"), ""},
      {body_error<DefaultsRecommendBody>(R"({"ram_gb":16,"arch":"intel","x":1})"), ""},
      {body_error<DefaultsRecommendBody>("{}"), "missing field `ram_gb` at line 1 column 2"},
      {body_error<DefaultsRecommendBody>(R"({"ram_gb":16})"),
       "missing field `arch` at line 1 column 13"},
      {body_error<DefaultsRecommendBody>(R"({"ram_gb":16.0,"arch":"intel"})"),
       "ram_gb: invalid type: floating point `16.0`, expected u32 at line 1 column 14"},
      {body_error<DefaultsRecommendBody>(R"({"ram_gb":4294967296,"arch":"intel"})"),
       "ram_gb: invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {body_error<DefaultsRecommendBody>(R"({"ram_gb":16,"arch":"Intel"})"),
       "arch: unknown variant `Intel`, expected `apple_silicon` or `intel` at line 1 column 27"},
      {body_error<DefaultsRecommendBody>(R"([16,"apple_silicon"])"), ""},
      {body_error<DefaultsRecommendBody>("[16]"),
       "invalid length 1, expected struct DefaultsRecommendBody with 2 elements at line 1 column 4"},
      {body_error<OpenBody>(R"({"paths":[]})"), ""},
      {body_error<OpenBody>(R"({"title":"t"})"), "missing field `paths` at line 1 column 13"},
      {body_error<OpenBody>("[]"),
       "invalid length 0, expected struct OpenBody with 3 elements at line 1 column 2"},
      {body_error<OpenBody>(R"({"paths":["a",null]})"),
       "paths[1]: invalid type: null, expected a string at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

// The two empty optionals, `title` and `preview`, stay in the text as null, so clients find the
// same keys whether or not they are filled. The initialiser follows member order, with the id
// first and the time last, while the text is sorted.
TEST(SupportRecords, ReviewRequestWithNulls) {
  EXPECT_EQ(
      sorted(
          ReviewRequest{1, "review", std::nullopt, {"a.md"}, std::nullopt, "2026-01-01T00:00:00Z"}),
      R"({"at":"2026-01-01T00:00:00Z","files":["a.md"],"id":1,"kind":"review","preview":null,"title":null})");
}

}  // namespace
}  // namespace qm::support_records
