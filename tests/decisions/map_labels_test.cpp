// The labels of the map screens: kinds, keys, rings, moves, summed counts,
// the head's toggle buttons and "Ask about this".

#include "decisions/map_labels.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm {
namespace {

using revenue_map::Count;

TEST(MapLabels, LabelsButtonsAndCounts) {
  EXPECT_EQ(map_labels::kind_label("partner_sales", {}), "Partner sales");
  EXPECT_EQ(map_labels::key_label("partner_sales", {}), "Partner Sales");
  EXPECT_EQ(map_labels::kind_label("paid", {{"paid", "Ads"}}), "Ads");
  EXPECT_EQ(map_labels::kind_label("Paid", {}), "Paid");
  EXPECT_EQ(map_labels::humanise("PAID_SEARCH"), "Paid Search");
  EXPECT_EQ(map_labels::humanise("word_of_mouth"), "Word Of Mouth");
  EXPECT_EQ(map_labels::humanise("\xC3\xA9" "cole"), "\xC3\x89" "cole");
  const std::vector<revenue_map::Ring> rings = {{2, "Using it", {}}};
  EXPECT_EQ(map_labels::move_text(std::nullopt, 2, rings, {"en"}), "New \xE2\x86\x92 Using it");
  EXPECT_EQ(map_labels::ring_label(7, rings), "Ring 7");
  EXPECT_EQ(map_labels::count_sum({Count::exact(3), Count::exact(4)}), Count::exact(7));
  EXPECT_EQ(map_labels::count_sum({Count::exact(3), Count::at_least(4)}), Count::at_least(7));
  EXPECT_EQ(map_labels::count_sum({Count::exact(3), Count::unknown()}), Count::at_least(3));
  EXPECT_EQ(map_labels::count_sum({Count::unknown(), Count::unknown()}), Count::unknown());
  EXPECT_EQ(map_labels::count_sum({}), Count::unknown());

  const map_wording::LabelMap kinds = {{"a", "A"}, {"b", "B"}, {"a", "A2"}, {"c", "C"}, {"d", "D"}, {"e", "E"}};
  const auto buttons = map_labels::head_buttons("Everyone", std::string("e"), kinds);
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(buttons[0], (map_labels::ToggleButton{std::nullopt, "Everyone", false}));
  EXPECT_EQ(buttons[3], (map_labels::ToggleButton{"a", "A", false}));  // the first entry of a word counts
  EXPECT_TRUE(std::none_of(buttons.begin(), buttons.end(), [](const auto& b) { return b.on; }));
  EXPECT_TRUE(map_labels::head_buttons("All", std::nullopt, {})[0].on);
  const auto ask = map_labels::ask_about_this("Anna", {"en"});
  EXPECT_EQ(ask.label, "Ask about this");
  EXPECT_EQ(ask.subject, "Anna");
  EXPECT_EQ(codec::to_json(ask), R"({"label":"Ask about this","subject":"Anna","prefix":"About Anna: "})");
  EXPECT_EQ(codec::to_json(buttons[0]), R"({"key":null,"label":"Everyone","on":false})");
  EXPECT_EQ(codec::to_json(buttons[1]), R"({"key":"a","label":"A","on":false})");
}

}  // namespace
}  // namespace qm
