#pragma once
// The line conventions that every file of a map shares, for the readers of
// revenue_map: numbered lines, the body after the front matter, sections,
// list items, the "·" pieces and the source marker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/revenue_map.hpp"

namespace qm::revenue_map::lines {

/// One line of a file with its 1-based number in the whole file.
struct NumberedLine {
  std::uint64_t number = 0;
  std::string_view text;  // without its line end
};

/// Every line of the text.
std::vector<NumberedLine> all_lines(std::string_view text);
/// The lines after the front matter (all of them when there is none).
std::vector<NumberedLine> body_lines(std::string_view text);
/// The lines of every "## <name>" section of the body (name without regard to
/// ASCII case), in file order.
std::vector<NumberedLine> section(std::string_view text, std::string_view name);

enum class Bullets { DashOnly, DashOrStar };
/// The text of a list item after its bullet, trimmed; none for other lines.
std::optional<std::string_view> list_item(std::string_view line, Bullets bullets);

/// The "·"-separated pieces, trimmed; at most `limit` pieces when given (the
/// last keeps any further "·").
std::vector<std::string> pieces(std::string_view text, std::size_t limit = 0);
inline constexpr std::string_view kDot = "\xC2\xB7";
inline constexpr std::string_view kSourceMarker = "\xE2\x80\x94 source:";
inline constexpr std::string_view kLogSourceMarker = "-- source:";

/// The fact and the citation text around the first `marker`.
struct Sourced {
  std::string_view fact;
  std::string_view citation;
};
std::optional<Sourced> split_marker(std::string_view text, std::string_view marker);
/// A log line's marker: the em-dash form, else "-- source:".
std::optional<Sourced> split_log_marker(std::string_view text);

/// A list item whose fact cites a source that parses.
struct SourcedItem {
  std::uint64_t line = 0;
  std::string_view fact;
  Citation source;
};
enum class Marker { EmDash, EmDashOrDoubleHyphen };
/// The list items of lines with a citation that parses, one at a time, in
/// line order; every other list item gets its finding on `file` as the walk
/// passes it: `no_source` without a marker, the citation's message when it
/// does not parse.
class SourcedItems {
 public:
  SourcedItems(std::vector<NumberedLine> lines, Bullets bullets, Marker marker, std::string_view no_source,
               std::string_view file, std::vector<Problem>& problems);
  std::optional<SourcedItem> next();

 private:
  std::vector<NumberedLine> lines_;
  std::size_t at_ = 0;
  Bullets bullets_;
  Marker marker_;
  std::string_view no_source_;
  std::string_view file_;
  std::vector<Problem>& problems_;
};

std::string lower(std::string_view text);
std::string trimmed(std::string_view text);

}  // namespace qm::revenue_map::lines
