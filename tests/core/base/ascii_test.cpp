/*
 * Checks the byte-wise text helpers: lower-casing, caseless comparison, trimming, digit tests and
 * splitting. The helpers keep no state between calls, so most tests are tables of inputs and
 * expected results, with each row traced by its input. The cases centre on the limits of ASCII:
 * bytes of multi-byte UTF-8 characters are neither case-changed, trimmed as white space nor
 * counted as digits.
 */
#include <gtest/gtest.h>

#include "base/ascii.hpp"

namespace qm {
namespace {

// Only A to Z change case: UTF-8 capitals and other bytes stay as they are.
TEST(Ascii, LowerCaseAndCaselessEquality) {
  EXPECT_EQ(ascii::to_lower("Content-TYPE: Text/HTML"), "content-type: text/html");
  // The characters "@", "[", "`" and "{" sit directly beside the letter ranges, so an off-by-one
  // in the range check would change them.
  EXPECT_EQ(ascii::to_lower("\xC3\x89t\xC3\xA9 @[`{ \xFF"), "\xC3\x89t\xC3\xA9 @[`{ \xFF");
  EXPECT_TRUE(ascii::equals_ignoring_case("Host", "hOST"));
  EXPECT_FALSE(ascii::equals_ignoring_case("Host", "Hosts"));
  EXPECT_FALSE(ascii::equals_ignoring_case("\xC3\x89", "\xC3\xA9"));
}

TEST(Ascii, TrimTakesOnlyTheGivenCharactersFromBothEnds) {
  struct Case {
    std::string_view text, chars, trimmed;
  };
  // The characters form a set, not a sequence: trimming "\"'" takes both layers of mixed quotes
  // off v. With kBlanks a leading carriage return is not in the set, so trimming stops there and
  // the space behind it stays.
  const Case cases[] = {
      {"", ascii::kWhiteSpace, ""},
      {" \t\r\n\f\v", ascii::kWhiteSpace, ""},
      {"\t 8080\r\n", ascii::kWhiteSpace, "8080"},
      {" a b ", ascii::kWhiteSpace, "a b"},
      {"\xC2\xA0x\xC2\xA0", ascii::kWhiteSpace, "\xC2\xA0x\xC2\xA0"},  // no-break space stays
      {"\r\n x \n", ascii::kBlanks, "\r\n x \n"},
      {"\"'v'\"", "\"'", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ascii::trim(c.text, c.chars), c.trimmed);
  }
  EXPECT_EQ(ascii::trim_start(" \tx \r\n", ascii::kBlanks), "x \r\n");
  // With no set given, trim_end also removes line ends, unlike the kBlanks call above.
  EXPECT_EQ(ascii::trim_end(" \tx \r\n"), " \tx");
  EXPECT_EQ(ascii::trim_end(" \r\n"), "");
}

TEST(Ascii, AllDigitsIsOneOrMoreAsciiDigits) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0", true},   {"2024", true},  {"007", true}, {"", false},    {" 1", false},
      {"1a", false}, {"-1", false},   {"+1", false}, {"1.5", false}, {"\xD9\xA3", false},  // Arabic-Indic 3
  };
  for (const auto& [text, digits] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ascii::all_digits(text), digits);
  }
  // Empty text fails by default and passes only on request; a space still fails either way.
  EXPECT_TRUE(ascii::all_digits("", ascii::Empty::Passes));
  EXPECT_FALSE(ascii::all_digits(" ", ascii::Empty::Passes));
  EXPECT_TRUE(ascii::is_digit('9'));
  // "/" and ":" are the neighbours of "0" and "9" in ASCII.
  EXPECT_FALSE(ascii::is_digit('/'));
  EXPECT_FALSE(ascii::is_digit(':'));
}

// Blank counts as missing; the caller's own characters decide what blank is.
TEST(Ascii, TrimmedOrNone) {
  using Opt = std::optional<std::string>;
  struct Case {
    std::optional<std::string_view> text;
    std::string_view chars;
    Opt trimmed;
  };
  const Case cases[] = {
      {std::nullopt, ascii::kWhiteSpace, std::nullopt},
      {"", ascii::kWhiteSpace, std::nullopt},
      {" \t\r\n", ascii::kWhiteSpace, std::nullopt},
      {"\t ok \n", ascii::kWhiteSpace, Opt("ok")},
      {"\xC2\xA0", ascii::kWhiteSpace, Opt("\xC2\xA0")},  // no-break space is text here
      {"\n x \n", ascii::kBlanks, Opt("\n x \n")},
      {" \t ", ascii::kBlanks, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(ascii::trimmed_or_none(c.text, c.chars), c.trimmed);
  }
}

TEST(Ascii, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  // Pieces always number one more than the separators, so empty text gives one empty piece and a
  // trailing separator adds one at the end.
  EXPECT_EQ(ascii::split("a||b", '|'), (V{"a", "", "b"}));
  EXPECT_EQ(ascii::split("", '|'), (V{""}));
  EXPECT_EQ(ascii::split("a|", '|'), (V{"a", ""}));
}

}  // namespace
}  // namespace qm
