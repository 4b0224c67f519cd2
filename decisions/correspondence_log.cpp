/*
 * Reads a Markdown note into dated entries and boils an entry's body down to its opening quote or
 * one plain line. parse cuts the note at its "## " headings and splits each heading at the first
 * spaced middle dot. quoted_lines and one_line take a body on their own, in either order, as
 * nothing is kept between calls.
 */
#include "decisions/correspondence_log.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::correspondence_log {
namespace {

constexpr std::string_view kDot = " \u00b7 ";

// The views point into the text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  auto lines = ascii::split(text, '\n');
  for (auto& line : lines)
    while (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

void remove_all(std::string& text, std::string_view mark) {
  // The position stays put after an erase, as the next mark may have slid into the same place:
  // "****" loses "**" twice at 0.
  std::size_t pos = 0;
  while ((pos = text.find(mark, pos)) != std::string::npos) text.erase(pos, mark.size());
}

}  // namespace

std::vector<CorrespondenceEntry> parse(std::string_view note) {
  std::vector<CorrespondenceEntry> out;
  std::optional<std::string> heading;
  std::vector<std::string_view> body;
  // Files the entry gathered so far, at each new heading and once after the loop for the last one.
  // A body of only white space makes no entry.
  const auto close = [&] {
    if (!heading) return;
    std::string joined;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (i > 0) joined += '\n';
      joined.append(body[i]);
    }
    const std::string_view text = unicode::trim_white_space(joined);
    if (!text.empty()) {
      CorrespondenceEntry entry{before_dot(*heading), std::string(text), std::nullopt};
      if (const auto dot = heading->find(kDot); dot != std::string::npos)
        entry.rest = std::string(unicode::trim_white_space(std::string_view(*heading).substr(dot + kDot.size())));
      out.push_back(std::move(entry));
    }
    body.clear();
  };
  for (const std::string_view line : lines_of(note)) {
    if (line.size() > 2 && line.starts_with("## ")) {
      close();
      heading = std::string(unicode::trim_white_space(line.substr(3)));
      continue;
    }
    // Title lines stay out of the bodies, while "### " lines match neither test and are kept.
    if ((line.size() > 2 && line.starts_with("# ")) || line == "# ") continue;
    if (heading) body.push_back(line);
  }
  close();
  return out;
}

std::string before_dot(std::string_view text) {
  const auto dot = text.find(kDot);
  return std::string(dot == std::string_view::npos ? text : text.substr(0, dot));
}

std::optional<std::string> quoted_lines(std::string_view body) {
  std::string joined;
  for (const std::string_view line : lines_of(body)) {
    // The quote must start on the first line: "> Paid\n> today\nThanks" gives "Paid today".
    if (!line.starts_with('>')) break;
    const std::string_view piece = unicode::trim_white_space(line.substr(1));
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  }
  const std::string_view text = unicode::trim_white_space(joined);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string one_line(std::string_view body) {
  std::string joined;
  bool started = false;
  for (const std::string_view line : lines_of(body)) {
    const bool is_blank = unicode::trim_white_space(line).empty();
    if (!started) {
      if (is_blank) continue;
      started = true;
    } else if (is_blank) {
      break;
    }
    if (!joined.empty()) joined += ' ';
    joined.append(line);
  }
  std::string text(unicode::trim_white_space(joined));
  // Leading marks can be stacked, so they go one at a time: "- # Paid" becomes "# Paid", then
  // "Paid".
  while (text.starts_with("- ") || text.starts_with("* ") || text.starts_with('#'))
    text = std::string(unicode::trim_white_space(std::string_view(text).substr(1)));
  for (const std::string_view mark : {"**", "__", "`", "*", "_"}) remove_all(text, mark);
  return std::string(unicode::trim_white_space(text));
}

}  // namespace qm::correspondence_log
