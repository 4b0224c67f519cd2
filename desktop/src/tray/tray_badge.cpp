/*
 * Turns a count into at most two characters and paints them as a badge straight into an icon's
 * pixel buffer. apply_badge gets its characters from badge_text and their shapes from kFont, then
 * fills the red shape before the white digits go over it. It only paints and does not erase, so a
 * changed count needs pixels without the earlier badge.
 */
#include "tray/tray_badge.hpp"

#include <algorithm>
#include <array>

namespace qm::tray_badge {
namespace {

// Each row holds three bits, with 4 as the left column: 6 sets the left and middle pixels.
struct Glyph {
  char c;
  std::array<std::uint8_t, 5> rows;
};
constexpr Glyph kFont[] = {
    {'+', {0, 2, 7, 2, 0}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}},
    {'7', {7, 1, 2, 2, 2}}, {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}},
};

const Glyph* glyph(char c) {
  for (const auto& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

}  // namespace

std::string badge_text(std::uint32_t count) {
  if (count == 0) return "";
  if (count >= 10) return "9+";
  return std::string(1, static_cast<char>('0' + count));
}

void apply_badge(std::span<std::uint8_t> rgba, int w, int h, std::uint32_t count) {
  const std::string text = badge_text(count);
  // The size checks come first, so the cast of w never sees a negative number.
  if (text.empty() || w < 8 || h < 8 || rgba.size() != static_cast<std::size_t>(w) * h * 4) return;
  // Clipping matters on narrow icons: at w 8 and h 64, s is 5 and b is 35, so left is -27.
  auto put = [&](long x, long y, std::array<std::uint8_t, 4> px) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::copy(px.begin(), px.end(), rgba.begin() + (y * w + x) * 4);
  };
  // s is the side of one font pixel. For a 32 x 32 icon it is 2, so the badge is 14 high and 14
  // wide for one digit, or 18 for "9+".
  const long s = std::max<long>(1, h * 58 / 700);
  const long n = static_cast<long>(text.size());
  const long bh = 7 * s;
  const long b = std::max(7 * s, s * (4 * n + 1));
  const long text_width = s * (4 * n - 1);
  const long r = 7 * s / 2;
  const long left = w - b;
  for (long y = 0; y < bh; ++y) {
    for (long x = left; x < w; ++x) {
      const long lc = x - (left + r);
      const long rc = x - (w - r - 1);
      const bool filled = (x < left + r && lc * lc + (y - r) * (y - r) <= r * r) || (x >= left + r && x < w - r) ||
                          (x >= w - r && rc * rc + (y - r) * (y - r) <= r * r);
      if (filled) put(x, y, {229, 31, 31, 255});
    }
  }
  const long p = (b - text_width) / 2;
  for (long i = 0; i < n; ++i) {
    // badge_text yields only 1 to 9 and '+', all in kFont; a new character there needs a glyph
    // here, as g is not checked.
    const Glyph* g = glyph(text[static_cast<std::size_t>(i)]);
    const long start = left + p + 4 * s * i;
    for (long k = 0; k < 5; ++k)
      for (long c = 0; c < 3; ++c)
        if (g->rows[static_cast<std::size_t>(k)] & (4 >> c))
          for (long dy = 0; dy < s; ++dy)
            for (long dx = 0; dx < s; ++dx) put(start + c * s + dx, s + k * s + dy, {255, 255, 255, 255});
  }
}

}  // namespace qm::tray_badge
