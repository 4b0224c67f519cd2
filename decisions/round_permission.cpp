/*
 * Derives from a refused tool call the text of a permission rule that covers it, and takes such
 * rules apart again. narrowest_rule chooses by tool: shell commands go to shell_rule, WebFetch to
 * web_rule, file tools through kFileTools to file_rule, and an MCP tool's name is itself the rule.
 * Where no rule can be written the helpers return none, which passes through to the caller.
 * shell_command and split_rule return views into their argument, which must outlive them.
 */
#include "decisions/round_permission.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::round_permission {
namespace {

struct FileTool {
  std::string_view request_tool;
  std::string_view rule_tool;
  bool path_is_folder;  // else the path's parent folder
};

// Reading and searching tools share the Read rule and changing ones the Edit rule, so the rule's
// tool can differ from the request's: a Grep in a folder gives a Read rule.
constexpr FileTool kFileTools[] = {
    {"LS", "Read", true},       {"Read", "Read", false},      {"Glob", "Read", true},
    {"Grep", "Read", true},     {"Edit", "Edit", false},      {"Write", "Edit", false},
    {"MultiEdit", "Edit", false}, {"NotebookEdit", "Edit", false},
};

bool is_shell_tool(std::string_view tool) { return tool == "Bash" || tool == "PowerShell"; }

std::optional<std::string_view> input_string(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return std::nullopt;
  const auto found = input.find(key);
  if (found == input.end() || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

// A word of the command that may stand in a prefix rule.
bool is_plain_word(std::string_view word) {
  // Refuses options, parent steps and, through the letter test, a slash, quote or wildcard;
  // shell_rule ends its prefix before such a word.
  if (word.empty() || word.front() == '-' || word.find("..") != std::string_view::npos) return false;
  for (const char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Chaining, redirection and substitution make a command more than one
// program: no prefix rule can cover only it.
bool chains_commands(std::string_view command) {
  return command.find("&&") != std::string_view::npos || command.find("||") != std::string_view::npos ||
         command.find("$(") != std::string_view::npos || command.find_first_of(";|><`&\n") != std::string_view::npos;
}

// Keeps the program and up to two plain words after it. "git push origin main" gives "Bash(git
// push origin:*)"; "git status" is taken whole and gives "Bash(git status)"; "ls -la" stops at the
// option and gives "Bash(ls:*)".
std::optional<std::string> shell_rule(std::string_view tool, std::string_view command) {
  if (chains_commands(command)) return std::nullopt;
  const auto words = unicode::split_white_space(command);
  // With a leading assignment such as "A=1 make" the prefix would start with the variable, not the
  // program.
  if (words.empty() || words.front().find('=') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> taken{words.front()};
  std::size_t next = 1;
  bool stopped = false;
  // After sudo the user and the program belong to the prefix, and two more plain words may follow:
  // "sudo -u app systemctl restart web now" gives "Bash(sudo -u app systemctl restart web:*)".
  if (words.front() == "sudo" && next < words.size()) {
    if (words.size() - next >= 2 && words[next] == "-u") {
      taken.push_back(words[next]);
      taken.push_back(words[next + 1]);
      next += 2;
    }
    if (next < words.size()) {
      if (is_plain_word(words[next])) {
        taken.push_back(words[next++]);
      } else {
        stopped = true;
      }
    }
  }
  for (int extra = 0; !stopped && extra < 2 && next < words.size(); ++extra) {
    if (!is_plain_word(words[next])) break;
    taken.push_back(words[next++]);
  }
  std::string joined;
  for (const auto word : taken) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  if (taken.size() == words.size()) return fmt::format("{}({})", tool, joined);
  return fmt::format("{}({}:*)", tool, joined);
}

std::optional<std::string> web_rule(const RefusedRequest& request) {
  const auto raw = input_string(request.tool_input, "url");
  if (!raw) return std::nullopt;
  const std::string_view url = unicode::trim_white_space(*raw);
  const auto scheme_end = url.find("://");
  if (url.empty() || scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view host = url.substr(scheme_end + 3);
  host = host.substr(0, host.find("://"));
  // The path is cut before the "@" is sought, and the user part before the port.
  // "me:pw@Host:21/@x" shrinks to "me:pw@Host:21", then "Host:21", then "Host"; another order
  // would end at "x" or "me".
  host = host.substr(0, host.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = host.substr(0, host.find(':'));
  if (host.empty()) return std::nullopt;
  return fmt::format("WebFetch(domain:{})", ascii::to_lower(host));
}

bool is_drive_folder(std::string_view folder) {
  return folder.size() >= 3 && ((folder[0] >= 'a' && folder[0] <= 'z') || (folder[0] >= 'A' && folder[0] <= 'Z')) &&
         folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
}

// The folder in the agent's path notation; none for a relative one.
std::optional<std::string> rule_folder(std::string_view raw) {
  const std::string_view folder = unicode::trim_white_space(raw);
  if (folder.starts_with("~/")) return fmt::format("~/{}", ascii::trim_end(folder.substr(2), "/"));
  if (is_drive_folder(folder)) {
    // Backslashes are turned and one slash goes in front: "C:\Work\" is written "/C:/Work".
    std::string out(folder);
    for (char& c : out)
      if (c == '\\') c = '/';
    return fmt::format("/{}", ascii::trim_end(out, "/"));
  }
  // "/srv/app/" is written "//srv/app".
  if (folder.starts_with('/')) return fmt::format("//{}", ascii::trim_end(folder.substr(1), "/"));
  return std::nullopt;
}

std::optional<std::string> file_rule(const RefusedRequest& request, const FileTool& tool) {
  const auto path = request_path(request);
  if (!path) return std::nullopt;
  std::string_view folder = *path;
  if (!tool.path_is_folder) {
    const std::string_view trimmed = ascii::trim_end(folder, "/\\");
    const auto separator = trimmed.find_last_of("/\\");
    // A file directly under the root gets no rule, as its folder rule would cover the whole disk.
    // "~/a.txt" and "C:\a.txt" end the same way, because rule_folder does not accept "~" or "C:".
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    folder = trimmed.substr(0, separator);
  }
  const auto written = rule_folder(folder);
  if (!written) return std::nullopt;
  return fmt::format("{}({}/**)", tool.rule_tool, *written);
}

}  // namespace

std::optional<std::string_view> shell_command(const RefusedRequest& request) {
  if (!is_shell_tool(request.tool_name)) return std::nullopt;
  const auto command = input_string(request.tool_input, "command");
  if (!command) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(*command);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

SplitRule split_rule(std::string_view rule) {
  const auto open = rule.find('(');
  // The first "(" and the final ")" bound the content, so "Bash(echo (a))" holds "echo (a)";
  // "Bash()" has empty content, not none.
  if (rule.empty() || open == std::string_view::npos || !rule.ends_with(')')) return {rule, std::nullopt};
  return {rule.substr(0, open), rule.substr(open + 1, rule.size() - open - 2)};
}

std::optional<std::string> rule_shell_command(std::string_view rule) {
  const SplitRule split = split_rule(rule);
  if (!is_shell_tool(split.tool) || !split.content) return std::nullopt;
  return std::string(*split.content);
}

std::optional<std::string> request_path(const RefusedRequest& request) {
  for (const char* key : {"file_path", "notebook_path", "path"}) {
    const auto value = input_string(request.tool_input, key);
    // A blank or non-string value does not end the search; the next key is tried.
    if (!value) continue;
    const std::string_view trimmed = unicode::trim_white_space(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> narrowest_rule(const RefusedRequest& request) {
  if (const auto command = shell_command(request)) return shell_rule(request.tool_name, *command);
  if (request.tool_name == "WebFetch") return web_rule(request);
  if (request.tool_name.starts_with("mcp__")) return request.tool_name;
  for (const auto& tool : kFileTools)
    if (tool.request_tool == request.tool_name) return file_rule(request, tool);
  return std::nullopt;
}

std::string card_slug(const std::vector<std::string>& rules) {
  std::string joined;
  // The order of the rules matters: the same rules listed differently give another slug.
  for (const auto& rule : rules) {
    if (!joined.empty()) joined += " && ";
    joined += rule;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  std::string hex;
  for (int i = 0; i < 5; ++i) hex += fmt::format("{:02x}", digest[i]);
  return "round-permission-" + hex;
}

}  // namespace qm::round_permission
