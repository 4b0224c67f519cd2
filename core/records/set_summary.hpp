#pragma once
// A set (of books, in the bookkeeping edition) as the sets routes and the
// bookkeeping tools list it.

#include <optional>
#include <string>

#include "codec/describe.hpp"

namespace qm {

struct SetSummary {
  std::string slug;
  std::string name;
  std::optional<std::string> recipient;
  friend bool operator==(const SetSummary&, const SetSummary&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<SetSummary> {
  static constexpr std::string_view name = "SetSummary";
  static constexpr auto fields =
      std::make_tuple(field("slug", &SetSummary::slug), field("name", &SetSummary::name),
                      field("recipient", &SetSummary::recipient));
};

}  // namespace qm::codec
