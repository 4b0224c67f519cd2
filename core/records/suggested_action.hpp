#pragma once
// The suggested actions of ask_question: a plain label, or a label with its
// own answer text.

#include <optional>
#include <string>
#include <variant>

#include "codec/describe.hpp"

namespace qm {

/// A suggested action with its own answer text ("Full" in error texts).
struct ActionWithAnswer {
  std::string label;
  std::optional<std::string> answer;
  friend bool operator==(const ActionWithAnswer&, const ActionWithAnswer&) = default;
};
/// A suggested action: a plain label, or a label with its answer.
using SuggestedAction = std::variant<std::string, ActionWithAnswer>;

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<ActionWithAnswer> {
  static constexpr std::string_view name = "Full";
  static constexpr auto fields = std::make_tuple(field("label", &ActionWithAnswer::label),
                                                 field("answer", &ActionWithAnswer::answer));
};
template <>
struct DescribeVariant<SuggestedAction> {
  static constexpr std::string_view name = "Either";
  static constexpr auto alternatives = std::make_tuple(alternative<std::string>("", "Label"),
                                                       alternative<ActionWithAnswer>("", "Full"));
};

}  // namespace qm::codec
