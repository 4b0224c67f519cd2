#pragma once
// Where a party of a map stands with its next step ("when" of a next action).

#include <array>

#include "codec/describe.hpp"

namespace qm {

/// In declaration order, which is also the order a board lists them in.
enum class When { Overdue, Dated, Undated, NoStep };

}  // namespace qm

template <>
struct qm::codec::DescribeEnum<qm::When> {
  static constexpr std::string_view name = "When";
  static constexpr auto values = std::to_array<EnumValue<qm::When>>({
      {qm::When::Overdue, "overdue"},
      {qm::When::Dated, "dated"},
      {qm::When::Undated, "undated"},
      {qm::When::NoStep, "no_step"},
  });
};
