/*
 * Decides by text comparison alone whether a command or path reaches a protected folder. The
 * command, the working folder, the home and each protected folder go through the same
 * normalisation, so that differently spelled paths compare as plain strings. Each folder is then
 * looked for in the command by its full path, by its path below the home and by its path relative
 * to the working folder. A single path takes the same route, wrapped as a small quoted command.
 */
#include "decisions/agent_hook_rules.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace qm::agent_hook_rules {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool one_of(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A folder in the rules' form: "\\?\" dropped, normalised, no trailing "/".
std::string folder_form(std::string_view folder) {
  if (folder.starts_with("\\\\?\\")) folder.remove_prefix(4);
  // Using the command's own normalisation is what makes folder and command comparable:
  // "C:\Users\Docs\" becomes "/c/users/docs/" and then loses its last slash.
  std::string out = normalise_command(folder);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out.empty() ? "/" : out;
}

}  // namespace

std::string normalise_command(std::string_view command) {
  std::string text = ascii::to_lower(command);
  // Switches such as /s or /a:h are not paths.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // This has to run before backslashes and drive letters are rewritten, because both steps
    // create new "/" characters that could pass for switches. One to three letters count: "/s"
    // becomes "-s", while "/home" has a fourth letter and stays.
    if (text[i] != '/' || (i > 0 && !is_space(text[i - 1]))) continue;
    std::size_t j = i + 1;
    while (j < text.size() && j - i <= 3 && is_letter(text[j])) ++j;
    const std::size_t letters = j - i - 1;
    if (letters >= 1 && letters <= 3 && (j == text.size() || is_space(text[j]) || text[j] == ':')) text[i] = '-';
  }
  for (std::string_view home : {"${env:userprofile}", "$env:userprofile", "%userprofile%", "${home}", "$home"})
    text = replace_all(std::move(text), home, "~");
  for (auto& c : text)
    if (c == '\\') c = '/';
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool drive = is_letter(text[i]) && i + 1 < text.size() && text[i + 1] == ':' &&
                       (i == 0 || one_of(text[i - 1], " \t'\"=(<>|;&`,")) &&
                       (i + 2 == text.size() || one_of(text[i + 2], "/ \t'\");|&>`,"));
    if (drive) {
      out.push_back('/');
      out.push_back(text[i]);
      ++i;  // the colon
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool mentions_path(std::string_view command, std::string_view path) {
  if (path.empty()) return false;
  // A path that begins with "$", "/" or "~" marks its own start, so anything may stand before it.
  // A relative one needs a delimiter there, or "docs" would be found in "mydocs".
  const bool free_start = path.front() == '$' || path.front() == '/' || path.front() == '~';
  for (auto at = command.find(path); at != std::string_view::npos; at = command.find(path, at + 1)) {
    const bool before_ok = free_start || at == 0 || is_space(command[at - 1]) ||
                           one_of(command[at - 1], "\"&'(;<=>`|");
    const std::size_t end = at + path.size();
    // The end is checked for both kinds of path: "/c/data" is not found in "/c/database", but it
    // is in "/c/data/x".
    const bool after_ok = end == command.size() || is_space(command[end]) || one_of(command[end], "/\"&')*;>`|");
    if (before_ok && after_ok) return true;
  }
  return false;
}

std::optional<std::string> check_command(std::string_view command, std::string_view working_folder,
                                         std::string_view home, const std::vector<std::string>& protected_folders) {
  const std::string text = normalise_command(command);
  const std::string cwd = folder_form(working_folder);
  const std::string home_form = folder_form(home);
  for (const auto& folder : protected_folders) {
    const std::string f = folder_form(folder);
    bool hit = mentions_path(text, f);
    if (!hit && f.starts_with(home_form + "/")) {
      const std::string rest = f.substr(home_form.size() + 1);
      hit = mentions_path(text, "~/" + rest) || mentions_path(text, "$home/" + rest) ||
            mentions_path(text, "${home}/" + rest);
    }
    if (!hit && f.starts_with(cwd + "/")) {
      const std::string rest = f.substr(cwd.size() + 1);
      hit = mentions_path(text, rest) || mentions_path(text, "./" + rest);
    }
    // Working inside a protected folder is a hit whatever the command says, as relative names
    // would reach its files unmentioned.
    if (!hit) hit = f == cwd || cwd.starts_with(f + "/");
    if (hit) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> check_path(std::string_view path, std::string_view working_folder,
                                      std::string_view home, const std::vector<std::string>& protected_folders) {
  std::string_view trimmed = ascii::trim(path);
  if (trimmed.empty()) return std::nullopt;
  // The quotes delimit the path at both ends and keep a leading "/" from being read as a switch.
  return check_command(fmt::format("cat '{}'", path), working_folder, home, protected_folders);
}

bool mentions_round_permissions(std::string_view text) {
  return ascii::to_lower(text).find("round-permissions.json") != std::string::npos;
}

}  // namespace qm::agent_hook_rules
