#pragma once
// The keys of a speech sidecar "segment" event.

#include <string>

namespace qm::vocari {

enum class SegmentField { Start, End, Text, Speaker, Skip };

/// Which field a key of a "segment" object names (exact match); Skip for any
/// other key.
SegmentField segment_field(std::string key);

}  // namespace qm::vocari
