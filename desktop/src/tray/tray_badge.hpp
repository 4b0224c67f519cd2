#pragma once
// The open-question count drawn onto the tray icon: a red rounded badge in
// the icon's top right corner with the count ("9+" from ten on) in a 3 x 5
// pixel font scaled to the icon's size.

#include <cstdint>
#include <span>
#include <string>

namespace qm::tray_badge {

/// The badge's text for a count: "" for 0, the digit for 1 to 9, else "9+".
std::string badge_text(std::uint32_t count);

/// Draws the badge of `count` onto RGBA pixels (rows from the top). Icons
/// under 8 pixels either way, or a buffer that is not width x height x 4
/// bytes, are left as they are; so is everything for a count of 0.
void apply_badge(std::span<std::uint8_t> rgba, int width, int height, std::uint32_t count);

}  // namespace qm::tray_badge
