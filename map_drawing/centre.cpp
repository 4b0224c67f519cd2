/*
 * Draws the centre of a map as SVG: a clipped logo when there is one, else the name fitted into a
 * circle. render_centre tries fit with falling sizes and one to three lines, and turns to fallback
 * when none holds the name. Both measure a line against the chord of the circle at that line's
 * height, so outer lines get less room than middle ones.
 */
#include "map_drawing/centre.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "map_drawing/graph.hpp"

namespace qm::centre {
namespace {

constexpr double kNameRadius = 35;
constexpr double kCharacterWidth = 0.48;
constexpr double kLineHeight = 1.1;

// The chord of the circle at this distance from its centre: 21 gives 2 * sqrt(1225 - 441) = 56.
// From the radius outwards it is 0, which keeps the root from going negative.
double room_at(double offset) { return offset >= kNameRadius ? 0 : 2 * std::sqrt(kNameRadius * kNameRadius - offset * offset); }

// The room on line `i` of `count` lines of height `height`.
double line_room(std::size_t i, std::size_t count, double height) {
  // Measured to the line's edge farther from the centre, so that its whole height lies inside.
  // With three lines of height 11, the first has 11 + 5.5 = 16.5.
  const double offset = std::abs((static_cast<double>(i) - (static_cast<double>(count) - 1) / 2) * height) + height / 2;
  return room_at(offset);
}

// The words set in exactly `count` lines at `size`, or none.
std::optional<std::vector<std::string>> fit(const std::vector<std::string_view>& words, double size, std::size_t count) {
  const double height = kLineHeight * size;
  const auto width = [&](std::string_view text) { return graph::text_width(text, kCharacterWidth * size); };
  std::vector<std::string> closed;
  std::string current;
  for (const auto word : words) {
    const std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
    // closed.size() is the index of the line being filled. Words are packed greedily and never
    // split, so a word too wide for its line ends the attempt.
    if (width(candidate) <= line_room(closed.size(), count, height)) {
      current = candidate;
      continue;
    }
    if (current.empty()) return std::nullopt;
    closed.push_back(std::move(current));
    if (closed.size() == count) return std::nullopt;
    if (width(word) > line_room(closed.size(), count, height)) return std::nullopt;
    current = std::string(word);
  }
  if (!current.empty()) closed.push_back(std::move(current));
  // Fewer lines than count is no fit either, since the room was measured for a block of exactly
  // count lines.
  if (closed.size() != count) return std::nullopt;
  return closed;
}

// Size 9 in three lines at most, the last cut with "…".
std::vector<std::string> fallback(const std::vector<std::string_view>& words) {
  std::string rest;
  for (const auto word : words) {
    if (!rest.empty()) rest += ' ';
    rest.append(word);
  }
  std::vector<std::string> lines;
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    // These numbers are the constants above at size 9: 1.1 * 9 = 9.9, half of it 4.95, and 0.48 *
    // 9 = 4.32; change them together. The lines hold 14, 16 and 14 characters.
    const double offset = std::abs((i - 1) * 9.9) + 4.95;
    const auto capacity = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(room_at(offset) / 4.32)));
    // Byte positions of the character boundaries of the rest.
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < rest.size();)
      ends.push_back(pos += std::max<std::size_t>(1, unicode::utf8_sequence_length(rest, pos)));
    if (ends.size() <= capacity) {
      lines.push_back(rest);
      break;
    }
    // The mark takes one place of the capacity, so with 14 the line keeps 13 characters.
    if (i == 2) {
      lines.push_back((capacity > 1 ? rest.substr(0, ends[capacity - 2]) : std::string()) + "\xE2\x80\xA6");
      break;
    }
    const std::string_view head = std::string_view(rest).substr(0, ends[capacity - 1]);
    // Breaks at the last blank within the capacity, or inside the word when there is none.
    const auto blank = head.rfind(' ');
    const std::size_t cut = blank != std::string_view::npos && blank > 0 ? blank : head.size();
    lines.push_back(rest.substr(0, cut));
    rest = rest.substr(cut);
    rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));
  }
  return lines;
}

}  // namespace

std::string render_centre(std::string_view name, std::string_view name_style, const std::optional<std::string>& logo,
                          std::string_view clip_id) {
  if (logo && !logo->empty())
    return fmt::format(
        "<g style=\"pointer-events:none\"><title>{}</title><clipPath id=\"{}\"><circle cx=\"0\" cy=\"0\" "
        "r=\"36\"/></clipPath><image href=\"{}\" x=\"-36\" y=\"-36\" width=\"72\" height=\"72\" "
        "preserveAspectRatio=\"xMidYMid meet\" clip-path=\"url(#{})\"/></g>",
        graph::escape_text(name), clip_id, graph::escape_text(*logo), clip_id);
  const auto words = unicode::split_white_space(name);
  const auto open = [&](double size) {
    return fmt::format("<text x=\"0\" y=\"0\" text-anchor=\"middle\" dominant-baseline=\"central\" "
                       "style=\"{};font-size:{}px\">",
                       name_style, graph::number_text(size));
  };
  if (words.empty()) return open(17) + "</text>";
  double size = 9;
  std::optional<std::vector<std::string>> lines;
  // Size goes before line count: three lines at 15 beat one line at 14. A single word of nine
  // characters ends at 15, where it needs 64.8 of 68.0; at 16 it needs 69.1 of 67.8.
  for (int s = 17; s >= 9 && !lines; --s)
    for (std::size_t count = 1; count <= 3 && !lines; ++count)
      if ((lines = fit(words, s, count))) size = s;
  if (!lines) lines = fallback(words);
  std::string out = open(size);
  const double height = kLineHeight * size;
  const double k = static_cast<double>(lines->size());
  // The offsets centre the block on the origin: three lines of height 11 lie at -11, 0 and 11.
  for (std::size_t i = 0; i < lines->size(); ++i)
    fmt::format_to(std::back_inserter(out), "<tspan x=\"0\" y=\"{}\">{}</tspan>",
                   graph::number_text(static_cast<double>(i) * height - (k - 1) * height / 2),
                   graph::escape_text((*lines)[i]));
  out += "</text>";
  return out;
}

}  // namespace qm::centre
