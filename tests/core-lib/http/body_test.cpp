// Request bodies and query strings read into records, and the statuses and
// texts of their refusals.

#include "http/body.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/logs_query.hpp"

namespace qm::http_body_test {

// Checks how JSON bodies and query strings become records, and which status and exact text each
// refusal gives. Inner and Sample exist only to be read into: their Describe specialisations list
// the fields, and read_json_body<Sample> works from those lists. One parameterised test feeds it
// malformed or mistyped bodies; two plain tests cover content types, the size limit and query
// parsing. The expected texts include paths and columns, so a change in the parser's position
// counting fails here as well as a change of wording.
struct Inner {
  std::uint8_t n = 0;
  std::vector<std::string> tags;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Sample {
  std::string name;
  std::int32_t step = 0;
  std::vector<Inner> items;
  std::map<std::string, std::int64_t> counts;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace qm::http_body_test

namespace qm::codec {
using namespace qm::http_body_test;
template <>
struct Describe<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr bool deny_unknown_fields = true;
  // An entry may leave out tags but not n. The first entry of {"n":1},{"n":1,"tags":[1]} therefore
  // reads, and the error below names items[1].
  static constexpr auto fields =
      std::make_tuple(field("n", &Inner::n), field("tags", &Inner::tags).default_value());
};
template <>
struct Describe<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order counts as well as the names: a body given as an array fills the fields by position,
  // so in ["x","s"] element 1 is read as step and refused as an i32. Sample does not deny unknown
  // fields, which the "pad" and "zzz" bodies below rely on.
  static constexpr auto fields =
      std::make_tuple(field("name", &Sample::name), field("step", &Sample::step),
                      field("items", &Sample::items).default_value(),
                      field("counts", &Sample::counts).default_value());
};
}  // namespace qm::codec

namespace qm::http_body_test {
namespace {

struct PathCase {
  std::string body;
  int status;
  std::string text;
};

class BodyTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(BodyTest, RefusalStatusAndText) {
  auto r = http::read_json_body<Sample>("application/json", GetParam().body);
  // Stops the test if the body was read after all, since the lines below need an error to look at.
  ASSERT_FALSE(r.has_value()) << GetParam().body;
  EXPECT_EQ(r.error().status, GetParam().status);
  EXPECT_EQ(r.error().text, GetParam().text);
}

// Broken JSON gives 400, well-formed JSON that does not fit Sample gives 422. The column is that
// of the last character read: in the tags case the offending 1 is the 54th character, and for "v"
// it is the closing quote at 38. The "zzz" case shows that the value of an unknown key is skipped
// but still parsed, so its stray brace at column 34 is a 400.
INSTANTIATE_TEST_SUITE_P(
    Paths, BodyTest,
    ::testing::Values(
        PathCase{
            "", 400,
            "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        PathCase{
            "{", 400,
            "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
        PathCase{
            "{}", 422,
            "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 2"},
        PathCase{
            R"({"name":"x","step":1,"items":[{"n":1},{"n":1,"tags":[1]}]})", 422,
            "Failed to deserialize the JSON body into the target type: items[1].tags[0]: invalid type: "
            "integer `1`, expected a string at line 1 column 54"},
        PathCase{
            R"({"name":"x","step":1,"counts":{"k":"v"}})", 422,
            "Failed to deserialize the JSON body into the target type: counts.k: invalid type: string "
            "\"v\", expected i64 at line 1 column 38"},
        PathCase{
            R"(["x","s"])", 422,
            "Failed to deserialize the JSON body into the target type: [1]: invalid type: string \"s\", "
            "expected i32 at line 1 column 8"},
        PathCase{R"({"name":"x","step":1,"zzz":{"a":[}})", 400,
                 "Failed to parse the request body as JSON: expected value at line 1 column 34"}));

TEST(Body, ContentTypeAndSizeChecks) {
  const std::string body = R"({"name":"x","step":1} trailing text is not examined)";
  EXPECT_TRUE(http::read_json_body<Sample>("application/json", body).has_value());
  EXPECT_TRUE(
      http::read_json_body<Sample>("application/json; charset=utf-8", body).has_value());
  EXPECT_TRUE(http::read_json_body<Sample>("Application/Merge-Patch+JSON", body).has_value());
  // The body is one that reads under an accepted type, so each 415 can only come from the header:
  // absent, another type, a longer subtype, a parameter without a value, a non-ASCII byte, or no
  // slash.
  for (std::optional<std::string_view> ct :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"text/plain"},
        std::optional<std::string_view>{"application/jsonx"},
        std::optional<std::string_view>{"application/json; charset"},
        std::optional<std::string_view>{"application/json\xc3\xa9"},
        std::optional<std::string_view>{"json"}}) {
    auto r = http::read_json_body<Sample>(ct, body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 415);
    EXPECT_EQ(r.error().text, "Expected request with `Content-Type: application/json`");
  }
  std::string big = R"({"name":"x","step":1,"pad":")";
  // The opening is already in big and the 2 stands for the closing quote and brace added next,
  // which makes the body exactly as long as the limit.
  big += std::string(http::kDefaultBodyLimit - big.size() - 2, 'a');
  big += "\"}";
  ASSERT_EQ(big.size(), http::kDefaultBodyLimit);
  EXPECT_TRUE(http::read_json_body<Sample>("application/json", big).has_value());
  // A blank after the closing brace would be ignored as trailing text, so only the length, now one
  // over the limit, can cause the 413.
  big += ' ';
  auto r = http::read_json_body<Sample>("application/json", big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 413);
  EXPECT_EQ(r.error().text, "Failed to buffer the request body: length limit exceeded");
}

struct QueryCase {
  std::string query;
  std::optional<std::uint64_t> lines;
  std::string error;  // empty: reads
};

TEST(QueryRefusal, LogsQuery) {
  // Unknown keys and empty pairs are skipped, and values are decoded before they are parsed: %2B7
  // becomes +7 and reads as 7, while a bare + becomes a space and is an invalid digit.
  // 18446744073709551615 is the largest 64-bit value, so one more overflows. A repeated key is
  // refused as a duplicate before its second value, here x, is parsed.
  const QueryCase cases[] = {
      {"", std::nullopt, ""},
      {"lines=20", 20, ""},
      {"other=x&&lines=%2B7&x", 7, ""},
      {"lines=18446744073709551615", UINT64_MAX, ""},
      {"lines=", std::nullopt,
       "Failed to deserialize query string: cannot parse integer from empty string"},
      {"lines=-1", std::nullopt,
       "Failed to deserialize query string: invalid digit found in string"},
      {"lines=+1", std::nullopt,
       "Failed to deserialize query string: invalid digit found in string"},
      {"lines=%2B", std::nullopt,
       "Failed to deserialize query string: invalid digit found in string"},
      {"lines=1a", std::nullopt,
       "Failed to deserialize query string: invalid digit found in string"},
      {"lines=18446744073709551616", std::nullopt,
       "Failed to deserialize query string: number too large to fit in target type"},
      {"lines=1&lines=x", std::nullopt,
       "Failed to deserialize query string: duplicate field `lines`"},
  };
  for (const auto& c : cases) {
    auto r = http::read_query<LogsQuery>(c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.query << ": " << r.error().text;
      EXPECT_EQ(r->lines, c.lines) << c.query;
    } else {
      ASSERT_FALSE(r) << c.query;
      EXPECT_EQ(r.error().status, 400);
      EXPECT_EQ(r.error().text, c.error) << c.query;
    }
  }
}

}  // namespace
}  // namespace qm::http_body_test
