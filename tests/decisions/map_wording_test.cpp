#include "decisions/map_wording.hpp"

#include <gtest/gtest.h>

namespace qm::map_wording {
namespace {

using product_editions::Edition;

TEST(MapWording, OnlyTheMapEditionsHaveWords) {
  for (const auto edition : {Edition::Scribewell, Edition::Tallyhand, Edition::Tendwell, Edition::Coinwise})
    EXPECT_FALSE(map_wording(edition));
  const auto life = *map_wording(Edition::Quillmere);
  const auto growth = *map_wording(Edition::Leadloom);
  const auto clients = *map_wording(Edition::Salesmith);
  EXPECT_EQ(life.paying_heading, "");
  EXPECT_EQ(life.market_heading, "");
  ASSERT_TRUE(life.ring_hints);
  EXPECT_EQ(life.ring_hints->size(), life.ring_names.size());
  EXPECT_FALSE(growth.ring_hints);
  EXPECT_EQ(clients.ring_hints->size(), clients.ring_names.size());
  EXPECT_EQ(growth.ring_names.size(), 9u);
  EXPECT_FALSE(life.meetings);
  EXPECT_FALSE(growth.meetings);
  EXPECT_TRUE(clients.meetings);
  EXPECT_EQ(clients.ring_word, (WordPair{"stage", "stages"}));
}

TEST(MapWording, ExactCharacters) {
  const auto growth = *map_wording(Edition::Leadloom);
  const auto clients = *map_wording(Edition::Salesmith);
  EXPECT_EQ(growth.inner_rings_label, "USING IT \xC2\xB7 5\xE2\x80\x93" "8");
  EXPECT_EQ(clients.inner_rings_label, "WORKING WITH YOU \xC2\xB7 5\xE2\x80\x93" "8");
  EXPECT_EQ(growth.sector_hints[2], (std::pair<std::string_view, std::string_view>{
                                        "team", "Everyone\xE2\x80\x99s own relationships"}));
  EXPECT_TRUE(growth.ask_placeholder.ends_with("\xE2\x80\xA6"));
  EXPECT_TRUE(map_wording(Edition::Quillmere)->ask_placeholder.ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(growth.at_least, "At least ");
  EXPECT_EQ(clients.view_labels[1].second, "Pipeline");
  EXPECT_EQ(clients.kind_labels[3], (std::pair<std::string_view, std::string_view>{"tester", "Pilots"}));
}

}  // namespace
}  // namespace qm::map_wording
