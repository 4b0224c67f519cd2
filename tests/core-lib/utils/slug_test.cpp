/*
 * Checks two ways to get a slug: validate() trims the input and then accepts or refuses it, while
 * slugify() rewrites any text and may end up with an empty string.
 */
#include "utils/slug.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SlugTest, AcceptsAndRefuses) {
  const std::string max64(64, 'a');
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // Length is checked at its edge: 64 characters pass and 65 do not. Hyphens may only stand singly
  // between other characters.
  const Case cases[] = {
      {"my-film", "my-film"},
      {"  film-2024 \t", "film-2024"},
      {"\xC2\xA0"
       "area\xE3\x80\x80",
       "area"},  // no-break and ideographic spaces trim
      {max64, max64},
      {max64 + "a", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"My-film", std::nullopt},
      {"my_film", std::nullopt},
      {"my.film", std::nullopt},
      {"my film", std::nullopt},
      {"-film", std::nullopt},
      {"film-", std::nullopt},
      {"my--film", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(slug::validate(c.input), c.expected);
  }
}

TEST(Slug, SlugifyKeepsAsciiLettersDigitsAndUnderscores) {
  // A run of other characters becomes one hyphen, so the two bytes of an umlaut give a single one,
  // and hyphens at the ends are dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"Joint Account", "joint-account"}, {"  Spar--konto!! ", "spar-konto"},
      {"K\u00e4ppi_2", "k-ppi_2"},          {"\u00e4\u00e4", ""},
      {"", ""}};
  for (const auto& [text, slug] : cases)
    EXPECT_EQ(slug::slugify(text), slug) << text;
}

}  // namespace
}  // namespace qm
