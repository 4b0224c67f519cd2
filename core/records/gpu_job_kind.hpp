#pragma once
// The kinds of work that share the GPU.

#include <array>

#include "codec/describe.hpp"

namespace qm {

enum class GpuJobKind { Whisper, Vlm, Triage };

}  // namespace qm

template <>
struct qm::codec::DescribeEnum<qm::GpuJobKind> {
  static constexpr auto values =
      std::to_array<EnumValue<qm::GpuJobKind>>({{qm::GpuJobKind::Whisper, "whisper"},
                                                {qm::GpuJobKind::Vlm, "vlm"},
                                                {qm::GpuJobKind::Triage, "triage"}});
};
