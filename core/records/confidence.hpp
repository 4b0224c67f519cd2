#pragma once
// How sure an entity note's writer is of its facts ("confidence").

#include <array>

#include "codec/describe.hpp"

namespace qm {

enum class Confidence { High, Medium, Low };

}  // namespace qm

template <>
struct qm::codec::DescribeEnum<qm::Confidence> {
  static constexpr auto values =
      std::to_array<EnumValue<qm::Confidence>>({{qm::Confidence::High, "high"},
                                                {qm::Confidence::Medium, "medium"},
                                                {qm::Confidence::Low, "low"}});
};
