#pragma once
// The centre of the radar and the network drawing: the product's logo clipped
// to a circle, or its name set in at most three centred lines that fit inside
// the circle, around the origin.

#include <optional>
#include <string>
#include <string_view>

namespace qm::centre {

/// The centre's SVG text. `name_style` goes into the name's style before its
/// font size; the clip id names the logo's clip path.
std::string render_centre(std::string_view name, std::string_view name_style, const std::optional<std::string>& logo,
                          std::string_view clip_id);

}  // namespace qm::centre
