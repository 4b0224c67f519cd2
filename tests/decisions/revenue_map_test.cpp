#include "decisions/revenue_map.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "decisions/revenue_map_lines.hpp"

namespace qm::revenue_map {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/maps/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the line conventions ----------------------------------------------------

TEST(RevenueMap, Dates) {
  const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
      {"1970-01-01", 0},    {"2024-01-01", 19723}, {"2024-02-31", 19784}, {"2024-03-02", 19784},
      {" 2024-01-01 ", 19723}, {"1969-12-31", -1},  {"+123-01-01", -674603}, {"2024-2-3", std::nullopt},
      {"2024/02/03", std::nullopt}, {"2024-13-01", std::nullopt}, {"2024-01-32", std::nullopt},
      {"2024-00-10", std::nullopt}, {"", std::nullopt}, {"2024-01-0x", std::nullopt},
  };
  for (const auto& [text, day] : cases) EXPECT_EQ(parse_date(text), day) << text;
  EXPECT_EQ(date_of_text("2024-03"), "2024-03-01");
  EXPECT_EQ(date_of_text(" 2024-03-05T10:00:00Z"), "2024-03-05");
  EXPECT_EQ(date_of_text("2024-3"), std::nullopt);
  EXPECT_EQ(date_of_text(std::nullopt), std::nullopt);
  EXPECT_EQ(format_day(0), "1970-01-01");
  EXPECT_EQ(format_day(-1), "1969-12-31");
  EXPECT_EQ(format_day(19723), "2024-01-01");
  EXPECT_EQ(format_day(19784), "2024-03-02");
}

TEST(RevenueMap, Citations) {
  const auto ok = [](std::string_view text) { return std::get<Citation>(parse_citation(text)); };
  EXPECT_EQ(ok("MAIL:  Re: pricing "), (Citation{"mail", "Re: pricing", std::nullopt}));
  EXPECT_EQ(ok("url: https://x.example/a (read 2024-03-01)"),
            (Citation{"url", "https://x.example/a", "2024-03-01"}));
  const std::vector<std::pair<std::string_view, std::string_view>> failures = {
      {"nothing", "source `nothing` has no scheme (mail:, url:, \xE2\x80\xA6)"},
      {"Fax: 12", "source scheme `fax` is not one of mail, thread, calendar, transcript, url, analytics, crm, "
                  "stripe, store, file, said, db, photo"},
      {"url: x (read soon)", "read date `soon` is not YYYY-MM-DD"},
      {" said: ", "source `said:` names nothing after `said:`"},
      {"analytics: site", "a `analytics:` source needs `(read YYYY-MM-DD)`: a page changes"},
  };
  for (const auto& [text, message] : failures) EXPECT_EQ(std::get<std::string>(parse_citation(text)), message);
}

TEST(RevenueMap, CountsAmountsViasAndLists) {
  EXPECT_EQ(parse_count("1,200"), 1200u);
  EXPECT_EQ(parse_count("+1 200_000"), 1200000u);
  EXPECT_EQ(parse_count("-5"), std::nullopt);
  EXPECT_EQ(parse_count("12k"), std::nullopt);
  EXPECT_EQ(parse_count("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_amount("1 200.5"), 1200.5);
  EXPECT_EQ(parse_amount("-1_000e-1"), -100.0);
  EXPECT_EQ(parse_amount("1,200"), std::nullopt);
  EXPECT_EQ(parse_amount("inf"), std::nullopt);
  EXPECT_EQ(parse_amount("nan"), std::nullopt);

  using Split = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(split_via("from the blog \xC2\xB7 via the-blog-2"), (Split{"from the blog", "the-blog-2"}));
  EXPECT_EQ(split_via("from the blog \xC2\xB7 via The-blog"), (Split{"from the blog \xC2\xB7 via The-blog", {}}));
  EXPECT_EQ(split_via(" via shop "), (Split{"", "shop"}));
  EXPECT_EQ(split_via("a \xC2\xB7 b"), (Split{"a \xC2\xB7 b", {}}));

  const std::string note = "---\nteam: [ann, \"b\\\"ob\", , 'c']\nparties: x,y\n---\n";
  EXPECT_EQ(read_list_key(note, "team"), (std::vector<std::string>{"ann", "b\"ob", "'c'"}));
  EXPECT_EQ(read_list_key(note, "parties"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(read_list_key(note, "absent").empty());
  EXPECT_EQ(file_stem("Notes\\who\\anna.md"), "anna");
  EXPECT_EQ(file_stem("a/b.md.txt"), "b.md.txt");
  EXPECT_EQ(normalise_path("././a\\b.md"), "a/b.md");
  EXPECT_EQ(normalise_path(".//a"), "/a");
}

TEST(RevenueMap, RingsAndSectors) {
  MapHeader growth;
  growth.profile = &growth_profile();
  for (std::size_t i = 0; i < growth_profile().rings.size(); ++i)
    growth.rings.push_back({i, "Display " + std::to_string(i), {}});
  EXPECT_EQ(ring_by_name(growth, " touched "), 1u);
  EXPECT_EQ(ring_by_name(growth, "display-3"), 3u);
  EXPECT_EQ(ring_by_name(growth, "1"), std::nullopt);
  growth.rings_from_map_file = true;
  EXPECT_EQ(ring_by_name(growth, "touched"), std::nullopt);

  MapHeader life;
  life.profile = &life_profile();
  life.rings = {{3, "Inner circle", {}}};
  EXPECT_EQ(ring_by_name(life, "inner_circle"), 3u);
  EXPECT_EQ(ring_by_name(life, "Inner-Circle"), 3u);

  EXPECT_EQ(classify_sector(growth_profile(), " Brand ").kind, SectorKind::Retired);
  EXPECT_EQ(classify_sector(growth_profile(), "Brand").sector, "audience");
  EXPECT_EQ(classify_sector(life_profile(), "brand").kind, SectorKind::NotSector);
  EXPECT_EQ(classify_sector(life_profile(), "Work").sector, "work");
}

TEST(RevenueMap, LogLinesReadOnTheirOwn) {
  const auto line = split_source("* 2024-01-05 \xC2\xB7 said \xC2\xB7 my sister \xC2\xB7 via anna -- source: said: talk box");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->date, "2024-01-05");
  EXPECT_EQ(line->event, "said");
  EXPECT_EQ(line->what, "my sister");
  EXPECT_EQ(line->via, "anna");
  EXPECT_EQ(line->source, (Citation{"said", "talk box", std::nullopt}));
  EXPECT_FALSE(split_source("2024-01-05 \xC2\xB7 said \xE2\x80\x94 source: said: x"));  // not a list item
  EXPECT_FALSE(split_source("- 2024-01-05 \xC2\xB7 said \xE2\x80\x94 source: nothing"));
  EXPECT_FALSE(split_source("- 2024-01-05 \xC2\xB7 said"));
}

// ---- findings, from the case file ----------------------------------------------

struct FindingCase {
  std::string name;
  VaultFiles files;
  std::vector<std::string> expected;
};

std::vector<FindingCase> read_cases(const std::string& text) {
  std::vector<FindingCase> cases;
  std::string path;
  bool expecting = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("=== ")) {
      cases.push_back({line.substr(4), {}, {}});
      path.clear();
      expecting = false;
    } else if (cases.empty() || (line.starts_with("#") && path.empty() && !expecting)) {
      continue;
    } else if (line.starts_with("--- ")) {
      path = line.substr(4);
    } else if (line == ">>>") {
      expecting = true;
      path.clear();
    } else if (expecting) {
      if (!line.empty()) cases.back().expected.push_back(line);
    } else if (!path.empty()) {
      cases.back().files[path] += line + "\n";
    }
  }
  return cases;
}

std::string vault_path(const std::string& path) {
  if (path.starts_with("who/")) return "Notes/leadloom/" + path;
  return "Notes/leadloom/maps/m/" + path;
}

std::string short_path(const std::string& path) {
  if (path.starts_with("Notes/leadloom/maps/m/")) return path.substr(22);
  if (path.starts_with("Notes/leadloom/")) return path.substr(15);
  return path;
}

TEST(RevenueMap, FindingsOfTheCaseFile) {
  const auto cases = read_cases(read_fixture("findings.cases"));
  ASSERT_GE(cases.size(), 10u);
  for (const auto& one : cases) {
    VaultFiles files;
    for (const auto& [path, text] : one.files) files[vault_path(path)] = text;
    files.try_emplace(vault_path("map.md"), "---\nrecord: map\nname: M\n---\n");
    const auto map_files = collect_map_files(growth_profile(), files, "m");
    ASSERT_TRUE(map_files) << one.name;
    const auto map = validate_map(growth_profile(), *map_files, nullptr);
    std::vector<std::string> found;
    for (const auto& problem : map.problems)
      found.push_back(short_path(problem.file) + (problem.line ? ":" + std::to_string(*problem.line) : "") + ": " +
                      problem.message);
    EXPECT_EQ(found, one.expected) << one.name;
  }
}

}  // namespace
}  // namespace qm::revenue_map
