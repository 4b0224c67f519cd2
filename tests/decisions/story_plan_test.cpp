#include "decisions/story_plan.hpp"

#include <gtest/gtest.h>

namespace qm::story_plan {
namespace {

TEST(StoryPlan, MonthLabels) {
  EXPECT_EQ(month_label("2024-03"), "March 2024");
  EXPECT_EQ(month_label("2024-3"), "March 2024");
  EXPECT_EQ(month_label("+2024-03"), "March 2024");
  EXPECT_EQ(month_label("0-1"), "January 0");
  for (const std::string_view kept : {"2024-03-05", "2024-13", "2024-00", "March", "2024- 3"})
    EXPECT_EQ(month_label(kept), kept);
}

TEST(StoryPlan, MonthAndYearTexts) {
  EXPECT_EQ(month_text("\n \n# March\nThe month.\n## From the archive   \nlist"), "The month.");
  EXPECT_EQ(month_text("#March\nx\n## from the archive\ny"), "#March\nx\n## from the archive\ny");
  EXPECT_EQ(month_text("  # Indented\nx"), "# Indented\nx");
  EXPECT_EQ(month_text("# T\r\nIntro\r\n## From the archive\r\nlist\r\n"), "Intro");
  EXPECT_EQ(year_text("# 2024\nIntro.\n## Month by month\n### March\nm\n## Travels\nt\n### Rome\n## From the archive\na"),
            "Intro.\n## Travels\nt\n### Rome");
}

TEST(StoryPlan, PeopleAndHolds) {
  EXPECT_EQ(people_line(nlohmann::json::parse(R"([{"name":"Ana","role":"sister"},{"role":"x"},{"name":"Bo","role":""},3])")),
            "Ana (sister), Bo");
  EXPECT_FALSE(people_line(nlohmann::json::array()));
  EXPECT_FALSE(people_line(nlohmann::json()));
  EXPECT_FALSE(holds_line(0, 0, 0));
  EXPECT_EQ(holds_line(1, 0, 0), "1 photo");
  EXPECT_EQ(holds_line(2, 0, 5), "2 photos and 5 other items");
  EXPECT_EQ(holds_line(3, 1, 2), "3 photos, 1 voice memo and 2 other items");
}

}  // namespace
}  // namespace qm::story_plan
