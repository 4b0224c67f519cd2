/*
 * Splits a letter's Markdown-like body into paragraphs and reads single "name: value" lines. The
 * functions keep no state; both value readers end in non_empty, so a line that does not match and
 * a line with a blank value both give none.
 */
#include "decisions/letter_draft.hpp"

#include <utility>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::letter_draft {
namespace {

// A list item, quote or heading: it starts a paragraph of its own.
bool starts_block(std::string_view content) {
  for (const std::string_view marker : {"- ", "* ", "+ ", "> "})
    if (content.starts_with(marker)) return true;
  if (content.starts_with('#')) return true;
  std::size_t digits = 0;
  while (digits < content.size() && content[digits] >= '0' && content[digits] <= '9') ++digits;
  if (digits == 0) return false;
  const std::string_view rest = content.substr(digits);
  // "12. " and "3) " start a block; "2024 was" and "3.5" do not, as the mark and the space are
  // both needed.
  return rest.starts_with(". ") || rest.starts_with(") ");
}

}  // namespace

std::vector<std::string> paragraphs(std::string_view body) {
  std::vector<std::string> out;
  std::vector<std::pair<std::string_view, bool>> pieces;  // text, follows a hard break
  // Whether the line before ended in a hard break. It is stored with the next piece, which then
  // joins by a newline instead of a space.
  bool pending = false;
  const auto end_paragraph = [&] {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) joined += pieces[i].second ? '\n' : ' ';
      joined.append(pieces[i].first);
    }
    const std::string_view text = unicode::trim_white_space(joined);
    if (!text.empty()) out.emplace_back(text);
    pieces.clear();
  };
  for (std::string_view line : ascii::split(body, '\n')) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      end_paragraph();
      pending = false;
      continue;
    }
    bool hard_break = false;
    // Tested before the trim below, which would remove the two spaces that mark a break.
    if (line.ends_with('\\')) {
      line.remove_suffix(1);
      hard_break = true;
    } else if (line.ends_with("  ")) {
      hard_break = true;
    }
    const std::string_view content = ascii::trim(line, ascii::kBlanks);
    if (content.empty()) {
      end_paragraph();
      pending = false;
      continue;
    }
    // Closes the paragraph so far; following plain lines still join this new block.
    if (starts_block(content)) {
      end_paragraph();
      pending = false;
    }
    pieces.emplace_back(content, pending);
    pending = hard_break;
  }
  // The last paragraph may have no blank line after it to close it.
  end_paragraph();
  return out;
}

std::optional<std::string> header_value(std::string_view raw, std::string_view part) {
  std::string_view line = unicode::trim_white_space(raw);
  while (line.size() > 1 && (line.starts_with("- ") || line.starts_with("* ")))
    line = unicode::trim_white_space(line.substr(2));
  const std::string lowered = ascii::to_lower(line);
  const std::string name = ascii::to_lower(part);
  // Accepts "**To:** Ann", "**To**: Ann" and "To: Ann". ASCII lower-casing keeps the byte length,
  // so the size of the matched form also cuts the original line, and the value keeps its capitals.
  for (const std::string& form : {"**" + name + ":**", "**" + name + "**:", name + ":"}) {
    if (!std::string_view(lowered).starts_with(form)) continue;
    return non_empty(line.substr(form.size()));
  }
  return std::nullopt;
}

std::optional<std::string> front_matter_value(std::string_view raw, std::string_view key) {
  const std::string_view line = unicode::trim_white_space(raw);
  const std::string prefix = ascii::to_lower(key) + ":";
  if (!ascii::to_lower(line).starts_with(prefix)) return std::nullopt;
  std::string_view value = unicode::trim_white_space(line.substr(prefix.size()));
  // Removes one pair of quotes; the length test keeps a lone quote from counting as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return non_empty(value);
}

std::optional<std::string> non_empty(std::string_view text) {
  const std::string_view t = unicode::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace qm::letter_draft
