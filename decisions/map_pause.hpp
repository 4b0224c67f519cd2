#pragma once
// The pause flag of a revenue map's "map.md": "paused: true" and the time it
// was paused, set or removed in its front matter.

#include <optional>
#include <string>
#include <string_view>

namespace qm::map_pause {

/// The note with its "paused" and "paused_at" keys replaced (when pausing)
/// or removed; none when it has no front matter.
std::optional<std::string> set_paused(std::string_view note, bool paused, std::string_view at);

}  // namespace qm::map_pause
