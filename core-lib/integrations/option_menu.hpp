#pragma once
// Option menus that the agents draw in their terminal (a list of choices, one
// carrying a cursor glyph), read off a captured screen, and the keys that
// pick a choice: the trusting answer of a folder-trust question, the "No" of
// a permission question that nobody can see.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::option_menu {

struct OptionMenu {
  std::vector<std::string> options;  // top to bottom, trimmed, cursor glyphs removed
  std::size_t cursor = 0;
  bool numbered = false;  // every option begins with a digit and holds "."
  friend bool operator==(const OptionMenu&, const OptionMenu&) = default;
};

struct Column {
  bool text = false;  // the line is not blank
  std::size_t column = 0;
};

/// The text column of a line: its indent, plus one for a cursor glyph run and
/// the blanks after it.
Column option_column(std::string_view line);
bool is_menu_line(std::size_t column, std::string_view line);

/// The first menu (of two options or more) around a cursor line.
std::optional<OptionMenu> parse_option_menu(std::string_view screen);

/// The keys that pick option `index`: its number and Enter, or arrow keys and Enter.
std::vector<std::string> keys_for_option(const OptionMenu& menu, std::size_t index);

/// The keys that trust the folder on a folder-trust menu.
std::optional<std::vector<std::string>> trust_prompt_answer(std::string_view screen);

/// The option that says no ("ask" preferred, "block" avoided, "exit" never).
std::optional<std::size_t> choose_no_option(const std::vector<std::string>& options);

/// The keys that answer No to a permission question on the screen.
std::optional<std::vector<std::string>> permission_dialog_answer(std::string_view screen);

}  // namespace qm::option_menu
