// The JSON reader's syntax texts and positions, and the writer's forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codec/codec.hpp"

namespace qm::codec {
namespace {

struct SyntaxCase {
  std::string input;
  std::string error;  // empty: the text reads
};

class JsonSyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntaxTest, ReadsOrGivesExactError) {
  const auto& c = GetParam();
  auto r = parse_json_value(c.input);
  if (c.error.empty()) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  } else {
    // Stops the case when the input was read after all, because the next line asks for an error
    // that such a result does not hold.
    ASSERT_FALSE(r.has_value()) << "read: " << c.input;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

// Columns count bytes from 1, and an error at the end of the input names the last byte read, or
// column 0 when there is none. So `tru` ends at column 3, while `trux` fails on its x at column 4.
// A lone leading surrogate is reported at the last hex digit of the escape after it: the quote
// takes column 1 and the two escapes six each, which gives 13. `1e400` overflows and is refused,
// but `1e-400` underflows and still reads.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntaxTest,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"{}\n\n  ]", "trailing characters at line 3 column 3"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-x", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.e5", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"}, SyntaxCase{"1e-400", ""},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"a\\qb\"", "invalid escape at line 1 column 4"},
        SyntaxCase{"\"\\u12x4\"", "invalid escape at line 1 column 5"},
        SyntaxCase{"\"a\tb\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\u0041\"",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud83d\\ude00\"", ""},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xc3\x28\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"h\xc3\xa9llo \xe2\x82\xac\"", ""},
        SyntaxCase{" {\"a\" : [1, -2, 3.5e2, true, false, null, \"x\"]} ", ""}));

// An empty view made from nothing (its data a null pointer, as a default
// string_view has) is an error at line 1, never a search through nothing.
TEST(JsonReader, AnEmptyViewWithNoDataIsAnError) {
  auto r = parse_json_value(std::string_view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "EOF while parsing a value at line 1 column 0");
}

// The limit is 128 open levels: 128 nested arrays read, and the 129th bracket is refused at its
// own column.
TEST(JsonReader, NestingLimitGivesAnErrorNotACrash) {
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse_json_value(ok).has_value());

  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse_json_value(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 129");

  // Without a limit, a reader that goes one call deeper for each bracket would run out of stack on
  // a million of them.
  std::string huge(1'000'000, '[');
  EXPECT_FALSE(parse_json_value(huge).has_value());
  std::string objects;
  // Objects count towards the depth as well. The text also stops before any innermost value, so
  // the check asks for a refusal and not for a certain message.
  for (int i = 0; i < 200; ++i)
    objects += "{\"a\":";
  EXPECT_FALSE(parse_json_value(objects).has_value());
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // The third number is the largest 64-bit unsigned value and stays an integer; the fourth is one
  // more, fits no integer type and becomes a float. `-0` becomes a float too, since an integer
  // zero could not keep the sign.
  auto v = parse_json_value("[0, -1, 18446744073709551615, 18446744073709551616, -0, 1.5]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  // This predicate is true for signed and unsigned integers alike, so it tells -1 from a float but
  // says nothing of the sign.
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_EQ((*v)[2].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_float());
  EXPECT_EQ((*v)[5].get<double>(), 1.5);
}

TEST(JsonReader, EscapesDecodeAndRepeatedKeysKeepTheLast) {
  auto v = parse_json_value(R"({"s":"a\"b\\c\/d\n\u00e9\ud83d\ude00","k":1,"k":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["s"].get<std::string>(), "a\"b\\c/d\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)["k"].get<int>(), 2);
}

struct FloatCase {
  double value;
  std::string text;
};

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  // The rows lie on both sides of the switch to an exponent: 1e15 is written out in digits and
  // 1e16 is not, and 0.00001 stays decimal while 1.5e-7 does not. Whole values keep `.0`, so they
  // read back as floats.
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {12345678.9, "12345678.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    nlohmann::json v = c.value;
    std::string text = write_json_value(v);
    EXPECT_EQ(text, c.text);
    auto back = parse_json_value(text);
    ASSERT_TRUE(back);
    // Zero and negative zero compare equal here, so the sign of -0.0 is checked by the text
    // comparison above alone.
    EXPECT_EQ(back->get<double>(), c.value) << text;
  }
  // JSON has no spelling for NaN or infinity, and the writer puts null in their place.
  nlohmann::json nonfinite = nlohmann::json::array(
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()});
  EXPECT_EQ(write_json_value(nonfinite), "[null,null]");
}

TEST(JsonWriter, StringEscapes) {
  nlohmann::json v = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xc3\xa9");
  EXPECT_EQ(write_json_value(v), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9\"");
}

TEST(JsonWriter, PrettyLayoutAndSortedTreeKeys) {
  // The tree sorts its keys by byte value, so `B` (0x42) comes before `a` (0x61) whatever the
  // order in the text. In the pretty form, empty arrays and objects stay on one line.
  auto v = parse_json_value(R"({"b":[1,{}],"a":{"z":[],"y":null},"B":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_json_value(*v), R"({"B":"x","a":{"y":null,"z":[]},"b":[1,{}]})");
  EXPECT_EQ(write_json_value(*v, JsonStyle::Pretty),
            "{\n"
            "  \"B\": \"x\",\n"
            "  \"a\": {\n"
            "    \"y\": null,\n"
            "    \"z\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write_json_value(nlohmann::json::object(), JsonStyle::Pretty), "{}");
}

}  // namespace
}  // namespace qm::codec
