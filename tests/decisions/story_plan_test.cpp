/*
 * Turns months, archive notes and item counts into the texts of a story, and picks the month at
 * which it opens. Month texts are parsed into year and month, which labels and shifts build on; a
 * text that is no month passes through those two unchanged. The opening rule takes counts for each
 * month and the current month as text. Its cases use 2024-05 as the current month, so last month
 * is 2024-04.
 */
#include "decisions/story_plan.hpp"

#include <gtest/gtest.h>

namespace qm::story_plan {
namespace {

TEST(StoryPlan, MonthLabels) {
  EXPECT_EQ(month_label("2024-03"), "March 2024");
  EXPECT_EQ(month_label("2024-3"), "March 2024");
  EXPECT_EQ(month_label("+2024-03"), "March 2024");
  EXPECT_EQ(month_label("0-1"), "January 0");
  // The caller gets back exactly what it passed in, so a label can be made from free text without
  // a check first.
  for (const std::string_view kept : {"2024-03-05", "2024-13", "2024-00", "March", "2024- 3"})
    EXPECT_EQ(month_label(kept), kept);
}

TEST(StoryPlan, MonthAndYearTexts) {
  // The first heading is dropped even after blank lines, and the text stops at the archive
  // heading, whose trailing spaces do not matter.
  EXPECT_EQ(month_text("\n \n# March\nThe month.\n## From the archive   \nlist"), "The month.");
  // A heading needs a space after its hash, and the archive heading must match in case, so nothing
  // is cut here.
  EXPECT_EQ(month_text("#March\nx\n## from the archive\ny"), "#March\nx\n## from the archive\ny");
  EXPECT_EQ(month_text("  # Indented\nx"), "# Indented\nx");
  EXPECT_EQ(month_text("# T\r\nIntro\r\n## From the archive\r\nlist\r\n"), "Intro");
  // The month section goes with its level-three headings, up to the next level-two one. Rome sits
  // under Travels and therefore stays.
  EXPECT_EQ(year_text("# 2024\nIntro.\n## Month by month\n### March\nm\n## Travels\nt\n### Rome\n## From the archive\na"),
            "Intro.\n## Travels\nt\n### Rome");
}

TEST(StoryPlan, PeopleAndHolds) {
  // Entries without a name and entries that are not objects are skipped; an empty role gives the
  // name without brackets.
  EXPECT_EQ(people_line(nlohmann::json::parse(R"([{"name":"Ana","role":"sister"},{"role":"x"},{"name":"Bo","role":""},3])")),
            "Ana (sister), Bo");
  EXPECT_FALSE(people_line(nlohmann::json::array()));
  EXPECT_FALSE(people_line(nlohmann::json()));
  EXPECT_FALSE(holds_line(0, 0, 0));
  EXPECT_EQ(holds_line(1, 0, 0), "1 photo");
  // A count of zero is left out, and the joining words depend on how many kinds remain.
  EXPECT_EQ(holds_line(2, 0, 5), "2 photos and 5 other items");
  EXPECT_EQ(holds_line(3, 1, 2), "3 photos, 1 voice memo and 2 other items");
}

TEST(StoryPlan, MonthsReadAndShifted) {
  struct Case {
    const char* text;
    // Left empty for a text that must be refused, such as month 13 or a year too large for 32
    // bits.
    std::optional<std::pair<std::int32_t, std::uint32_t>> read;
  } reads[] = {{"2024-05", {{2024, 5}}}, {"2024-5", {{2024, 5}}}, {"+2024-05", {{2024, 5}}},
               {"2024-13", {}},          {"2024", {}},            {"-5-3", {}},
               {"2024-+5", {{2024, 5}}}, {"2024--5", {}},         {"99999999999-01", {}}};
  for (const auto& c : reads) {
    const auto got = parse_year_month(c.text);
    EXPECT_EQ(got.has_value(), c.read.has_value()) << c.text;
    // Both sides are checked before either is read, so a mismatch reports the text instead of
    // reading an empty optional.
    if (got && c.read) {
      EXPECT_EQ(std::make_pair(got->year, got->month), *c.read) << c.text;
    }
  }
  EXPECT_EQ(shift_month("2024-01", -1), "2023-12");
  EXPECT_EQ(shift_month("2024-01", -12), "2023-01");
  EXPECT_EQ(shift_month("2024-11", 3), "2025-02");
  // The year before 0 is -1, still written with four digits after the sign.
  EXPECT_EQ(shift_month("0000-01", -1), "-0001-12");
  EXPECT_EQ(shift_month("2024-13", -1), "2024-13") << "a text that is no month comes back as it was";
}

TEST(StoryPlan, TheStoryOpensAtLastMonthUnlessAMonthOfThePastYearHoldsFarMore) {
  const auto photos = [](std::initializer_list<std::pair<const char*, std::uint32_t>> months) {
    std::vector<MonthCount> out;
    for (const auto& [m, n] : months) out.push_back({m, n, 0, 0});
    return out;
  };
  // February has at least ten photos, and its 12 is more than twice the 5 of April, so it wins
  // over last month.
  EXPECT_EQ(opening_month(photos({{"2024-02", 12}, {"2024-03", 3}, {"2024-04", 5}}), "2024-05"), "2024-02");
  EXPECT_EQ(opening_month(photos({{"2024-02", 9}, {"2024-03", 3}, {"2024-04", 5}}), "2024-05"), "2024-04")
      << "fewer than ten photos never beat last month";
  // Twice the 7 of April is 14, so 12 photos are not enough.
  EXPECT_EQ(opening_month(photos({{"2024-02", 12}, {"2024-04", 7}}), "2024-05"), "2024-04")
      << "not twice last month's";
  EXPECT_EQ(opening_month(photos({{"2023-09", 20}, {"2024-01", 20}, {"2024-04", 1}}), "2024-05"), "2024-01")
      << "of two months with as many, the later";
  EXPECT_EQ(opening_month(photos({{"2024-02", 3}}), "2024-05"), "2024-02") << "last month empty: the latest of the year";
  EXPECT_EQ(opening_month(photos({{"2021-07", 3}, {"2022-01", 2}}), "2024-05"), "2022-01")
      << "nothing in the past year: the latest month before it";
  EXPECT_EQ(opening_month(photos({{"2024-05", 40}}), "2024-05"), std::nullopt) << "this month does not count";
  // A month without photos still counts when it holds something else; a month with only zeros does
  // not.
  EXPECT_EQ(opening_month({{"2024-04", 0, 2, 0}, {"2024-03", 0, 0, 0}}, "2024-05"), "2024-04");
  EXPECT_EQ(opening_month({}, "2024-05"), std::nullopt);
}

}  // namespace
}  // namespace qm::story_plan
