/*
 * Maps a segment object's key to its enum value; matching is case-sensitive, so "Start" gives
 * Skip.
 */
#include "integrations/vocari_segment.hpp"

namespace qm::vocari {

SegmentField segment_field(std::string key) {
  if (key == "start") return SegmentField::Start;
  if (key == "end") return SegmentField::End;
  if (key == "text") return SegmentField::Text;
  if (key == "speaker") return SegmentField::Speaker;
  return SegmentField::Skip;
}

}  // namespace qm::vocari
