// Country names of two-letter codes: the everyday names first, then the
// standard's edition, anything else unchanged.

#include "integrations/country_names.hpp"

#include <gtest/gtest.h>

#include "integrations/geocode.hpp"
#include "utils/embedded_assets.hpp"

namespace qm::country_names {
namespace {

// The lookup is exact: lower or mixed case, blanks, three letters, an empty string and a code
// without a row such as XK come back unchanged. Callers can therefore show the result without
// checking it first.
TEST(CountryNames, Table) {
  struct Case {
    const char* code;
    const char* name;
  };
  const Case cases[] = {
      {"GB", "United Kingdom"},
      {"US", "United States"},
      {"CD", "Congo (DRC)"},
      {"CG", "Congo"},
      {"KR", "South Korea"},
      {"MK", "North Macedonia"},
      {"VN", "Vietnam"},
      {"PS", "Palestinian Territories"},
      {"DE", "Germany"},
      {"SZ", "Swaziland"},
      {"TR", "Turkey"},
      {"VA", "Holy See"},
      {"AX", "Åland Islands"},
      {"CI", "Côte d'Ivoire"},
      {"CV", "Cabo Verde"},
      {"SH", "Saint Helena, Ascension and Tristan da Cunha"},
      {"SX", "Sint Maarten (Dutch part)"},
      {"gb", "gb"},
      {"Gb", "Gb"},
      {"XK", "XK"},
      {"DEU", "DEU"},
      {"", ""},
      {" GB", " GB"},
      {"GB ", "GB "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(country_name_for_code(c.code), c.name);
  }
}

// Reads the embedded table directly, without the lookup, because the lookup would hide a duplicate
// row or a name covered by an everyday one.
TEST(CountryNames, TheStandardsListHasEveryOfficialCodeOnce) {
  auto text = embedded_assets::find("geo/country_names.tsv");
  ASSERT_TRUE(text);
  std::set<std::string> codes;
  std::size_t rows = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    // On a last line without a line feed end is npos, and substr then takes all that is left; the
    // next statement empties rest so that the loop stops.
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    ++rows;
    // A tab at index 2 means that exactly two characters come before it.
    ASSERT_EQ(line.find('\t'), 2u) << line;
    codes.emplace(line.substr(0, 2));
  }
  EXPECT_EQ(rows, 249u);
  // The set drops repeats, so having as many codes as rows shows that no code appears twice.
  EXPECT_EQ(codes.size(), 249u);
  // Behind the everyday names the standard's own stay in the list.
  auto standard = [&](std::string_view code) {
    // The line feed in front ties the match to the start of a row, so the same letters inside a
    // name are not found. A row on the very first line would be missed.
    auto at = text->find(std::string("\n") + std::string(code) + "\t");
    // Four characters are skipped: the line feed, two letters and the tab. For "\nVN\tViet Nam\n"
    // the next line feed is at + 12, so the length is 12 - 4 = 8.
    return at == std::string_view::npos ? std::string_view{}
                                        : text->substr(at + 4, text->find('\n', at + 1) - at - 4);
  };
  EXPECT_EQ(standard("GB"), "United Kingdom of Great Britain and Northern Ireland");
  EXPECT_EQ(standard("KR"), "Korea (Republic of)");
  EXPECT_EQ(standard("MK"), "Macedonia (the former Yugoslav Republic of)");
  EXPECT_EQ(standard("VN"), "Viet Nam");
}

// The offline geocoder names a place's country as this table does.
TEST(CountryNames, TheGeocoderUsesTheTable) {
  struct Case {
    double latitude, longitude;
    const char* country;
  };
  const Case cases[] = {
      {37.5665, 126.9780, "South Korea"},  // Seoul
      {51.5074, -0.1278, "United Kingdom"},
      {59.3293, 18.0686, "Sweden"},
  };
  for (const auto& c : cases) {
    auto place = geocode::reverse(c.latitude, c.longitude);
    // The error comes first, so a failed lookup reports its own reason and not just a wrong
    // country.
    ASSERT_FALSE(place.error) << *place.error;
    EXPECT_EQ(place.country, c.country) << c.latitude << "," << c.longitude;
  }
}

}  // namespace
}  // namespace qm::country_names
