#pragma once
// The words in which each edition with a map of people speaks of it: the
// People map of the life archive, Leadloom's growth map and The Salesmith's
// client map. Consumers fill "{n}", "{name}" and "{paying}" themselves.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "decisions/product_editions.hpp"

namespace qm::map_wording {

/// A singular and a plural word.
using WordPair = std::pair<std::string_view, std::string_view>;
/// Keys with their labels, in order.
using LabelMap = std::vector<std::pair<std::string_view, std::string_view>>;

struct MapWording {
  std::string_view edition;
  WordPair ring_word;
  WordPair map_word;
  WordPair party_word;
  std::vector<std::string_view> ring_names;  // outermost first
  std::optional<std::vector<std::string_view>> ring_hints;
  LabelMap sector_labels;
  LabelMap kind_labels;
  LabelMap view_labels;
  LabelMap kind_singular_labels;
  LabelMap sector_hints;
  std::string_view ask_placeholder;
  std::string_view paying_heading;
  std::string_view open_inner_label;
  std::string_view inner_rings_label;
  std::string_view outer_ring_label;
  std::string_view market_heading;
  std::string_view no_count_text;
  std::string_view count_one;
  std::string_view count_many;
  std::string_view at_least;
  std::string_view none_pay;
  std::string_view some_pay;
  std::string_view new_label;
  bool meetings = false;
};

/// The wording of the life-archive, Leadloom and The Salesmith editions;
/// none for every other edition.
std::optional<MapWording> map_wording(product_editions::Edition edition);

}  // namespace qm::map_wording
