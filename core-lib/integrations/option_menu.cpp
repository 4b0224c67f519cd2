/*
 * Turns a captured terminal screen into a list of choices, and a chosen option into key presses.
 * Parsing takes the topmost line that begins with a cursor glyph, notes the column where its text
 * starts, and grows a block up and down over lines whose text starts in that column. The two
 * answer functions parse the menu this way, pick an option by its wording and let keys_for_option
 * spell out the keys. No state is kept and no key is sent here; an empty result means that no
 * answer was found.
 */
#include "integrations/option_menu.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "integrations/agent_screen.hpp"
#include "integrations/tmux.hpp"

namespace qm::option_menu {
namespace {

constexpr std::string_view kGlyphs[] = {"❯", ">", "▶"};

std::optional<std::string_view> glyph_at(std::string_view text) {
  for (auto g : kGlyphs)
    if (text.starts_with(g)) return g;
  return std::nullopt;
}

// Leading white space: (characters, bytes).
std::pair<std::size_t, std::size_t> leading_space(std::string_view text) {
  // Characters are counted for comparing columns and bytes for cutting the text, since a
  // multi-byte blank is one character.
  const auto rest = unicode::trim_white_space_start(text);
  const std::size_t bytes = text.size() - rest.size();
  std::size_t chars = 0;
  for (std::size_t at = 0; at < bytes; at += unicode::utf8_sequence_length(text, at)) ++chars;
  return {chars, bytes};
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace

Column option_column(std::string_view line) {
  const auto [indent, bytes] = leading_space(line);
  std::string_view rest = line.substr(bytes);
  if (rest.empty()) return {false, indent};
  if (auto glyph = glyph_at(rest)) {
    while (rest.starts_with(*glyph)) rest.remove_prefix(glyph->size());
    // "  ❯ 1. Yes" gives 2 + 1 + 1 = 4, the same column as "    2. No" with its plain indent of 4.
    // A run of glyphs counts as one character however long it is.
    return {true, indent + 1 + leading_space(rest).first};
  }
  return {true, indent};
}

bool is_menu_line(std::size_t column, std::string_view line) {
  const auto t = unicode::trim_white_space(line);
  if (t.empty()) return false;
  const std::string low = unicode::to_lower(t);
  // Key hints drawn under a menu can share its column and would otherwise be read as further
  // options.
  if (low.starts_with("enter to") || low.starts_with("esc to") || contains(low, "to cancel"))
    return false;
  const Column c = option_column(line);
  return c.text && c.column == column;
}

std::optional<OptionMenu> parse_option_menu(std::string_view screen) {
  const auto lines = tmux::screen_lines(screen);
  std::optional<std::size_t> cursor_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (glyph_at(unicode::trim_white_space_start(lines[i]))) {
      cursor_line = i;
      break;
    }
  }
  if (!cursor_line) return std::nullopt;
  const std::size_t column = option_column(lines[*cursor_line]).column;
  std::size_t top = *cursor_line, bottom = *cursor_line;
  while (top > 0 && is_menu_line(column, lines[top - 1])) --top;
  while (bottom + 1 < lines.size() && is_menu_line(column, lines[bottom + 1])) ++bottom;
  OptionMenu menu;
  for (std::size_t i = top; i <= bottom; ++i) {
    std::string_view t = unicode::trim_white_space(lines[i]);
    if (glyph_at(t)) {
      while (auto g = glyph_at(t)) t.remove_prefix(g->size());
      t = unicode::trim_white_space(t);
      // The size before the append is this option's index. If several lines carry a glyph, the
      // last one sets the cursor.
      menu.cursor = menu.options.size();
    }
    menu.options.emplace_back(t);
  }
  if (menu.options.size() < 2) return std::nullopt;
  menu.numbered = true;
  for (const auto& o : menu.options)
    if (o.empty() || o[0] < '0' || o[0] > '9' || !contains(o, ".")) menu.numbered = false;
  return menu;
}

// Unnumbered with the cursor on 0, index 2 gives Down, Down, Enter; the cursor's own index gives
// Enter alone. The index is expected to lie within the menu, as it is not checked.
std::vector<std::string> keys_for_option(const OptionMenu& menu, std::size_t index) {
  std::vector<std::string> keys;
  if (menu.numbered) {
    keys.push_back(std::to_string(index + 1));
  } else if (index > menu.cursor) {
    keys.insert(keys.end(), index - menu.cursor, "Down");
  } else if (index < menu.cursor) {
    keys.insert(keys.end(), menu.cursor - index, "Up");
  }
  keys.emplace_back("Enter");
  return keys;
}

std::optional<std::vector<std::string>> trust_prompt_answer(std::string_view screen) {
  auto menu = parse_option_menu(screen);
  if (!menu) return std::nullopt;
  // The phrases are the outer loop, so an exact one in a lower option beats the general "yes," in
  // a higher one.
  for (std::string_view phrase : {"yes, i trust", "yes, proceed", "trust this folder", "yes,"}) {
    for (std::size_t i = 0; i < menu->options.size(); ++i) {
      const std::string low = unicode::to_lower(menu->options[i]);
      if (contains(low, phrase) && !low.starts_with("no,") && !low.starts_with("exit"))
        return keys_for_option(*menu, i);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> choose_no_option(const std::vector<std::string>& options) {
  std::vector<std::pair<std::size_t, std::string>> kept;
  for (std::size_t i = 0; i < options.size(); ++i) {
    std::string label(unicode::trim_white_space(unicode::to_lower(options[i])));
    // "2. No, ask me" becomes "no, ask me"; without this cut a numbered label would fail the "no"
    // test below.
    if (auto dot = label.find(". ");
        dot != std::string::npos && ascii::all_digits(label.substr(0, dot), ascii::Empty::Passes))
      label = label.substr(dot + 2);
    if (label.size() >= 2 && label.starts_with("no") && !contains(label, "exit"))
      kept.emplace_back(i, label);
  }
  if (kept.empty()) return std::nullopt;
  for (const auto& [i, label] : kept)
    if (contains(label, "ask")) return i;
  for (const auto& [i, label] : kept)
    if (!contains(label, "block")) return i;
  return kept.front().first;
}

std::optional<std::vector<std::string>> permission_dialog_answer(std::string_view screen) {
  // A folder-trust question gets no answer here, even if a phrase below is also on the screen.
  if (agent_screen::claude_folder_trust(screen)) return std::nullopt;
  bool asks = false;
  // One of these phrases has to be present, so that an unrelated menu is not answered No. Matching
  // is case-sensitive.
  for (std::string_view phrase : {"Do you want to proceed?", "Do you want to allow",
                                  "Allow this read", "outside the working director"})
    if (contains(screen, phrase)) asks = true;
  if (!asks) return std::nullopt;
  auto menu = parse_option_menu(screen);
  if (!menu) return std::nullopt;
  auto choice = choose_no_option(menu->options);
  if (!choice) return std::nullopt;
  return keys_for_option(*menu, *choice);
}

}  // namespace qm::option_menu
