/*
 * Supplies the SVG elements, labels and geometry that map drawings share. The push functions
 * append finished elements to the caller's string and send their coordinates through number_text.
 * Text is measured in UTF-8 characters: char_count feeds text_width, and fit_text shortens by the
 * same measure. No function keeps state between calls.
 */
#include "map_drawing/graph.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/revenue_map_ask.hpp"

namespace qm::graph {
namespace {

// role_name indexes this table with the value of Role, so the order here must follow the
// enumerators; a new role needs its name at the same position.
constexpr std::array<std::string_view, 22> kRoleNames = {
    "paper",   "paperDeep", "document",  "ink",         "inkBody",     "inkSoft", "inkMuted", "rule",
    "ruleStrong", "act",    "actLine",   "actTint",     "actOnFill",   "risk",    "signal",   "outward",
    "outwardTint", "outwardLine", "mapNew", "owe",      "wantsYouInk", "radarInner"};


}  // namespace

std::string number_text(double value) {
  // Infinity and NaN have no SVG number form, so they become "0". Otherwise two decimals are kept
  // and trailing zeros cut: 12.50 gives "12.5", 3.00 gives "3", and -0.001 passes through "-0.00"
  // and "-0" to "0".
  if (!std::isfinite(value)) return "0";
  std::string text = fmt::format("{:.2f}", value);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  if (text == "-0") return "0";
  return text;
}

// The apostrophe is left as it is, so attribute values need double quotes, as they have here.
// Escape a text once only: a second pass turns "&amp;" into "&amp;amp;".
std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view role_name(Role role) { return kRoleNames[static_cast<std::size_t>(role)]; }

// Each capital becomes a hyphen and its small letter: "paperDeep" gives "var(--map-paper-deep)".
std::string role_colour(Role role) {
  std::string out = "var(--map-";
  for (const char c : role_name(role)) {
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  out += ')';
  return out;
}

std::string_view anchor_name(Anchor anchor) {
  switch (anchor) {
    case Anchor::Start: return "start";
    case Anchor::End: return "end";
    case Anchor::Middle: return "middle";
  }
  return "start";
}

// font and extra_style go into the style attribute unescaped. extra_style follows the fill
// directly, so it must begin with ";" unless it is empty.
void push_text(std::string& out, double x, double y, Anchor anchor, std::string_view font, double size, Role role,
               std::string_view extra_style, std::string_view text) {
  fmt::format_to(std::back_inserter(out),
                 "<text x=\"{}\" y=\"{}\" text-anchor=\"{}\" dominant-baseline=\"central\" "
                 "style=\"font-family:{};font-size:{}px;fill:{}{}\">{}</text>",
                 number_text(x), number_text(y), anchor_name(anchor), font, number_text(size), role_colour(role),
                 extra_style, escape_text(text));
}

void push_rect(std::string& out, double x, double y, double width, double height, std::string_view style) {
  fmt::format_to(std::back_inserter(out), "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" style=\"{}\"/>",
                 number_text(x), number_text(y), number_text(width), number_text(height), style);
}

void push_line(std::string& out, double x1, double y1, double x2, double y2, std::string_view style) {
  fmt::format_to(std::back_inserter(out), "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" style=\"{}\"/>",
                 number_text(x1), number_text(y1), number_text(x2), number_text(y2), style);
}

void push_circle(std::string& out, double x, double y, double r, std::string_view style) {
  fmt::format_to(std::back_inserter(out), "<circle cx=\"{}\" cy=\"{}\" r=\"{}\" style=\"{}\"/>", number_text(x),
                 number_text(y), number_text(r), style);
}

// Leaves the group open; the caller adds the row's content and then "</g>". The transparent
// rectangle still receives pointer events, so the whole 1000 by 24 strip reacts, not just the
// shapes on it.
void open_row(std::string& out, double top, std::string_view attribute, std::string_view key, double opacity) {
  fmt::format_to(std::back_inserter(out), "<g {}=\"{}\" opacity=\"{}\">", attribute, escape_text(key),
                 number_text(opacity));
  push_rect(out, 0, top, 1000, 24, "fill:transparent");
}

std::string count_label(const std::optional<revenue_map::Count>& count) {
  // A count whose state is Unknown also ends as "?", even if it carries a number. AtLeast with 12
  // gives "≥12".
  if (!count || !count->n) return "?";
  switch (count->state) {
    case revenue_map::CountState::Exact: return std::to_string(*count->n);
    case revenue_map::CountState::AtLeast: return "\xE2\x89\xA5" + std::to_string(*count->n);
    case revenue_map::CountState::Unknown: break;
  }
  return "?";
}

std::string date_label(std::string_view day, std::string_view drawing_day) {
  // The locale date patterns of the money screens take over here once they
  // exist; until then every locale has the English form.
  return revenue_map_ask::short_date(day, drawing_day);
}

std::string section_label(const std::map<std::string, std::string>& labels, std::string_view key) {
  if (const auto found = labels.find(std::string(key)); found != labels.end()) return found->second;
  if (key == "channel") return "Channel";
  if (key == "brand") return "Brand";
  // Builds a label from the key itself: "next_step" becomes "Next Step". Only a to z are raised;
  // other characters stay.
  std::string out;
  bool word_start = true;
  for (const char c : key) {
    const char ch = c == '_' ? ' ' : c;
    out += word_start && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    word_start = ch == ' ';
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The minimum of 1 moves past a byte that begins no valid sequence; a length of 0 would loop
    // forever.
    pos += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, pos));
    ++count;
  }
  return count;
}

double text_width(std::string_view text, double per_character) {
  return static_cast<double>(char_count(text)) * per_character;
}

std::string fit_text(std::string_view text, double per_character, double room) {
  // A room of 0 or less means no limit.
  if (room <= 0 || text_width(text, per_character) <= room) return std::string(text);
  // Character boundaries, to cut whole characters only.
  std::vector<std::size_t> ends;
  for (std::size_t pos = 0; pos < text.size();) {
    pos += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, pos));
    ends.push_back(pos);
  }
  // keep characters and the mark take keep + 1 places. Ten characters of width 5 in a room of 32
  // keep five, since 6 * 5 = 30 fits. If not even one character and the mark fit, the text comes
  // back whole.
  for (std::size_t keep = ends.size(); keep-- > 1;) {
    if (static_cast<double>(keep + 1) * per_character <= room)
      return std::string(text.substr(0, ends[keep - 1])) + "\xE2\x80\xA6";
  }
  return std::string(text);
}

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = unicode::utf8_sequence_length(text, pos);
    const char32_t c = length ? unicode::decode_utf8(text, pos, length) : static_cast<unsigned char>(text[pos]);
    // Mixes in whole code points, not bytes, so only ASCII text hashes as in bytewise FNV-1a.
    // Unsigned overflow wraps by definition. A malformed byte is mixed in by its own value.
    hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619u;
    pos += std::max<std::size_t>(1, length);
  }
  return hash;
}

// Angles are degrees clockwise from the top, with y growing downwards: 0 gives (0, -r) and 90
// gives (r, 0).
double point_x(double angle, double r) { return std::sin(angle * std::numbers::pi / 180) * r; }
double point_y(double angle, double r) { return -std::cos(angle * std::numbers::pi / 180) * r; }

Curve curve_path(double x1, double y1, double x2, double y2) {
  // The control point is the midpoint drawn towards the origin, so the curve bends inwards. From
  // (100, 0) to (0, 100) the midpoint (50, 50) becomes (39, 39); opposite points give the origin
  // and thus a straight line.
  const double cx = 0.78 * (x1 + x2) / 2;
  const double cy = 0.78 * (y1 + y2) / 2;
  return {fmt::format("M{} {}Q{} {} {} {}", number_text(x1), number_text(y1), number_text(cx), number_text(cy),
                      number_text(x2), number_text(y2)),
          cx, cy};
}

}  // namespace qm::graph
