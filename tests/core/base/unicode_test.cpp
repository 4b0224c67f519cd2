#include <filesystem>

#include <gtest/gtest.h>

#include "base/unicode.hpp"

namespace qm {
namespace {

TEST(Unicode, TrimWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\n x\v\f", "x"},
      {"\xC2\xA0x\xC2\x85", "x"},          // no-break space, next line
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},  // ideographic space, narrow no-break
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"x\xE2\x9C\xA8", "x\xE2\x9C\xA8"},  // a symbol stays
      {"\xFF \xFF", "\xFF \xFF"},          // invalid bytes are text
      {"\xE2\x80\x83", ""},                // em space only
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(unicode::trim_white_space(in), out);
  }
  EXPECT_EQ(unicode::trim_white_space_start("\xC2\xA0\t x \xC2\xA0"), "x \xC2\xA0");
  EXPECT_EQ(unicode::trim_white_space_end("\xC2\xA0\t x \xC2\xA0"), "\xC2\xA0\t x");
  EXPECT_EQ(unicode::trim_white_space_end("\xE2\x80\x83\n"), "");
}

// Optional texts of records and front matter: blank counts as missing.
TEST(Unicode, TrimmedOrNoneAndUnlessBlank) {
  using Opt = std::optional<std::string>;
  const std::pair<std::optional<std::string_view>, Opt> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\xC2\xA0\n", std::nullopt},           // blank, a no-break space included
      {"\xE2\x80\x83 2024-Q1\n", Opt("2024-Q1")},  // em space goes
      {" a  b ", Opt("a  b")},                     // inner space stays
      {"\xE2\x80\x8B", Opt("\xE2\x80\x8B")},        // zero-width space is text
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.value_or("(none)"));
    EXPECT_EQ(unicode::trimmed_or_none(in), out);
  }
  // A blank text counts as missing; any other is kept with its spaces.
  EXPECT_EQ(unicode::unless_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(unicode::unless_blank(" \xC2\xA0\n"), std::nullopt);
  EXPECT_EQ(unicode::unless_blank(" kept as is\n"), " kept as is\n");
}

// A byte that starts no well-formed character is text, even when the bytes
// after it would decode to white space if it were taken as a lead byte.
TEST(Unicode, IllFormedBytesAreNeverWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xC2 x", "\xC2 x"},                                // not U+00A0
      {"\xE2\x80\n\xE2\x80\x83", "\xE2\x80"},              // not U+200A; a real em space goes
      {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},  // overlong spaces
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(unicode::trim_white_space(in), out);
  }
}

// Surrogates, code points above U+10FFFF and overlong forms are ill-formed:
// each of their bytes becomes U+FFFD, as does every other stray byte.
TEST(Unicode, LossyTextReplacesEveryIllFormedSequence) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string_view, std::string> cases[] = {
      {"a\xED\xA0\x80", "a" + r + r + r},                                // U+D800
      {"\xED\xBF\xBF-", r + r + r + "-"},                                // U+DFFF
      {"\xF4\x90\x80\x80", r + r + r + r},                               // U+110000
      {"\xF5\x80\x80\x80", r + r + r + r},                               // no such lead byte
      {"\xE0\x80\xAF", r + r + r},                                       // overlong '/'
      {"\xF0\x80\x80\xAF", r + r + r + r},                               // overlong '/'
      {"\xE2\x82", r + r},                                               // cut short
      {"\xF4\x8F\xBF\xBF\xED\x9F\xBF", "\xF4\x8F\xBF\xBF\xED\x9F\xBF"},  // kept
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(unicode::to_utf8_lossy(in), out);
    EXPECT_EQ(unicode::path_to_utf8_lossy(std::filesystem::path(std::string(in))), out);
  }
}

TEST(PathTextTest, ReplacesInvalidBytes) {
  EXPECT_EQ(unicode::path_to_utf8_lossy(std::filesystem::path("/a/b\xC3\xA9")), "/a/b\xC3\xA9");
  EXPECT_EQ(unicode::path_to_utf8_lossy(std::filesystem::path("/a/\xFF"
                                                              "b")),
            "/a/\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace qm
