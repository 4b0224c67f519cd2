#pragma once
// Where a party of a map stands with its next step ("when" of a next action).

#include <array>

#include "codec/describe.hpp"

namespace qm {

/// In declaration order, which is also the order a board lists them in.
enum class NextStepTiming { Overdue, Dated, Undated, NoStep };

}  // namespace qm

template <>
struct qm::codec::DescribeEnum<qm::NextStepTiming> {
  static constexpr std::string_view name = "When";
  static constexpr auto values = std::to_array<EnumValue<qm::NextStepTiming>>({
      {qm::NextStepTiming::Overdue, "overdue"},
      {qm::NextStepTiming::Dated, "dated"},
      {qm::NextStepTiming::Undated, "undated"},
      {qm::NextStepTiming::NoStep, "no_step"},
  });
};
