#pragma once
// The labels the map screens and drawings show for a map's own words: a
// sector or kind word, a ring number, one ring move, and the sum of cell
// counts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/describe.hpp"
#include "decisions/i18n.hpp"
#include "decisions/map_wording.hpp"
#include "decisions/revenue_map.hpp"

namespace qm::map_labels {

/// The label of a sector or channel word: the wording's, a built-in one, or
/// the word humanised.
std::string kind_label(std::string_view word, const map_wording::LabelMap& sector_labels);
/// The label of any key from the list, else the key humanised.
std::string key_label(std::string_view key, const map_wording::LabelMap& labels);
/// "_" as blanks, each word capitalised and the rest in lower case.
std::string humanise(std::string_view word);
/// The name of the ring with that number, else "Ring {n}".
std::string ring_label(std::uint64_t ring, const std::vector<revenue_map::Ring>& rings);
/// "{left} → {entered}", "New" (from the catalog) for a party new on the map.
std::string move_text(std::optional<std::uint64_t> from, std::uint64_t to, const std::vector<revenue_map::Ring>& rings,
                      const i18n::Locale& locale);
/// One button of a row of toggle buttons; no key for the one that stands for
/// all.
struct ToggleButton {
  std::optional<std::string> key;
  std::string label;
  bool on = false;
  friend bool operator==(const ToggleButton&, const ToggleButton&) = default;
};
/// The button for all, then one per kind of the first four.
std::vector<ToggleButton> head_buttons(std::string_view first_label, const std::optional<std::string>& chosen,
                                       const map_wording::LabelMap& kinds);

/// The texts of an ask-about-this control.
struct AskAbout {
  std::string label;
  std::string subject;
  std::string prefix;
  friend bool operator==(const AskAbout&, const AskAbout&) = default;
};
AskAbout ask_about_this(std::string_view subject, const i18n::Locale& locale);

/// Unknown when nothing is known, at least the known sum when anything is
/// unknown or a lower bound, else exact.
revenue_map::Count count_sum(const std::vector<revenue_map::Count>& counts);

}  // namespace qm::map_labels

/// Written {"key": text or null, "label", "on"} and {"label", "subject",
/// "prefix"} in the view models.
template <>
struct qm::codec::Describe<qm::map_labels::ToggleButton> {
  using R = qm::map_labels::ToggleButton;
  static constexpr std::string_view name = "ToggleButton";
  static constexpr auto fields = std::make_tuple(field("key", &R::key), field("label", &R::label), field("on", &R::on));
};

template <>
struct qm::codec::Describe<qm::map_labels::AskAbout> {
  using R = qm::map_labels::AskAbout;
  static constexpr std::string_view name = "AskAbout";
  static constexpr auto fields =
      std::make_tuple(field("label", &R::label), field("subject", &R::subject), field("prefix", &R::prefix));
};
