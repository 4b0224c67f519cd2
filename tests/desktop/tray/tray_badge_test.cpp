/*
 * Draws the tray's count badge into blank RGBA buffers and compares the result as text, one
 * character a pixel and one line a row. picture() does the drawing and blank() gives the untouched
 * rows to compare with. Counts that show nothing, icons that are too narrow and buffers that are
 * too short must come back unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/tray_badge.hpp"

namespace qm {
namespace {

/// The icon as rows of '.', 'R' (badge red) and 'W' (white).
std::string picture(int w, int h, std::uint32_t count) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 0);
  tray_badge::apply_badge(px, w, h, count);
  std::string out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      // Any colour other than the two expected becomes '?', so a blended or wrong pixel fails the
      // comparison.
      out += p[3] == 0 ? '.' : p[0] == 255 ? 'W' : (p[0] == 229 && p[1] == 31 && p[2] == 31) ? 'R' : '?';
    }
    out += '\n';
  }
  return out;
}

std::string blank(int w, int h) {
  std::string out;
  for (int y = 0; y < h; ++y) out += std::string(static_cast<std::size_t>(w), '.') + "\n";
  return out;
}

TEST(TrayBadge, ASixteenPixelIconGetsAOnePixelFontInARoundBadge) {
  EXPECT_EQ(picture(16, 16, 3),
            "............R...\n"
            "..........RWWWR.\n"
            "..........RRRWR.\n"
            ".........RRWWWRR\n"
            "..........RRRWR.\n"
            "..........RWWWR.\n"
            "............R...\n" +
                blank(16, 9));
}

TEST(TrayBadge, TenOrMoreIsNinePlusAndSmallOrBadIconsAreLeftAlone) {
  const std::string badge = picture(32, 32, 12);
  // Unit 2: a badge 14 high and 18 wide in the top right corner, its caps
  // round, and "9+" in white across it.
  EXPECT_EQ(badge.substr(0, 33), std::string(21, '.') + "RRRR" + std::string(7, '.') + "\n");
  // A row is 33 characters, 32 pixels and the line end, so row 7 starts at 7 * 33.
  EXPECT_EQ(badge.substr(7 * 33, 33), std::string(14, '.') + "RRWWWWWWRRWWWWWWRR\n");
  EXPECT_EQ(badge.substr(13 * 33, 33), std::string(18, '.') + "RRRRRRRRRR....\n");
  EXPECT_EQ(badge.substr(14 * 33), blank(32, 18));
  EXPECT_EQ(tray_badge::badge_text(0), "");
  EXPECT_EQ(tray_badge::badge_text(9), "9");
  EXPECT_EQ(tray_badge::badge_text(10), "9+");
  EXPECT_EQ(picture(7, 16, 3), blank(7, 16));
  EXPECT_EQ(picture(16, 16, 0), blank(16, 16));
  // A 16 by 16 icon needs 1024 bytes; with 10, nothing may be written.
  std::vector<std::uint8_t> short_buffer(10, 0);
  tray_badge::apply_badge(short_buffer, 16, 16, 3);
  EXPECT_EQ(short_buffer, std::vector<std::uint8_t>(10, 0));
}

}  // namespace
}  // namespace qm
