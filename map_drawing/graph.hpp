#pragma once
// The writers every map drawing shares: numbers with at most two decimals,
// map texts escaped, colours as palette roles (CSS variables the page's style
// sheet defines), fonts as variables, and the text, line, rectangle and
// circle elements. Drawings are one SVG text, elements appended without
// separators.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "decisions/revenue_map.hpp"

namespace qm::graph {

/// The palette roles of the map drawings, in the style sheet's order.
enum class Role {
  Paper,
  PaperDeep,
  Document,
  Ink,
  InkBody,
  InkSoft,
  InkMuted,
  Rule,
  RuleStrong,
  Act,
  ActLine,
  ActTint,
  ActOnFill,
  Risk,
  Signal,
  Outward,
  OutwardTint,
  OutwardLine,
  MapNew,
  Owe,
  WantsYouInk,
  RadarInner,
};

inline constexpr std::string_view kMono = "var(--map-mono)";
inline constexpr std::string_view kSans = "var(--map-sans)";
inline constexpr std::string_view kSerif = "var(--map-serif, var(--map-sans))";

enum class Anchor { Start, End, Middle };

/// Two decimals at most, trailing zeros and point dropped, "-0" as "0"; a
/// number that is not finite is written 0.
std::string number_text(double value);
/// "&", "<", ">" and the double quote as entities; the apostrophe stays.
std::string escape_text(std::string_view text);
/// The role's name in camel case ("ruleStrong").
std::string_view role_name(Role role);
/// "var(--map-rule-strong)".
std::string role_colour(Role role);
std::string_view anchor_name(Anchor anchor);

/// <text ... style="font-family:F;font-size:Spx;fill:R{extra}">escaped</text>.
void push_text(std::string& out, double x, double y, Anchor anchor, std::string_view font, double size, Role role,
               std::string_view extra_style, std::string_view text);
void push_rect(std::string& out, double x, double y, double width, double height, std::string_view style);
void push_line(std::string& out, double x1, double y1, double x2, double y2, std::string_view style);
void push_circle(std::string& out, double x, double y, double r, std::string_view style);
/// Opens a row group of a timeline with its full-width hit area; the caller
/// closes it with "</g>".
void open_row(std::string& out, double top, std::string_view attribute, std::string_view key, double opacity);

/// A count as the number, "≥n" for a lower bound, "?" when unknown; a
/// count that was not taken (none) is "?" too.
std::string count_label(const std::optional<revenue_map::Count>& count);
/// A touch day's label: "5 Mar" within the drawing day's year, "5 Mar 2023"
/// outside it; a text that is no date comes back unchanged.
std::string date_label(std::string_view day, std::string_view drawing_day);
/// The title of a sector: the map's own label, else its key humanised
/// ("partner_sales" is "Partner Sales").
std::string section_label(const std::map<std::string, std::string>& labels, std::string_view key);
/// Characters (Unicode scalar values) of a text.
std::size_t char_count(std::string_view text);
/// The width a text is taken to have: characters × width per character.
double text_width(std::string_view text, double per_character);
/// The text cut with "…" to fit the room at that width per character.
std::string fit_text(std::string_view text, double per_character, double room);
/// 32-bit FNV-1a over a text's Unicode scalar values: where a node sits, the
/// same on every drawing.
std::uint32_t fnv1a(std::string_view text);
/// The point at an angle (degrees, clockwise from straight up) and radius.
double point_x(double angle, double r);
double point_y(double angle, double r);
/// A quadratic curve pulled toward the drawing's centre, and its control point.
struct Curve {
  std::string path;
  double cx = 0;
  double cy = 0;
};
Curve curve_path(double x1, double y1, double x2, double y2);

}  // namespace qm::graph
