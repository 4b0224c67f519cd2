#pragma once
// Reading the permission rules of a tool call that an unattended round was
// refused: the shell command it ran, a rule split into tool and content, the
// narrowest rule that would allow the call, and the name of the card that
// asks the person about a list of rules.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::round_permission {

/// A tool call that nobody could approve, as the agent recorded it.
struct RefusedRequest {
  std::string tool_name;  // "Bash", "Read", "WebFetch", "mcp__server__tool", ...
  nlohmann::json tool_input = nlohmann::json::object();
  std::vector<std::string> permission_suggestions;
};

struct SplitRule {
  std::string_view tool;
  std::optional<std::string_view> content;  // between the parentheses
  friend bool operator==(const SplitRule&, const SplitRule&) = default;
};

/// The trimmed "command" of a Bash or PowerShell request; none otherwise or
/// when it is empty.
std::optional<std::string_view> shell_command(const RefusedRequest& request);
/// "Tool(content)" as its tool and content; anything else is a tool alone.
SplitRule split_rule(std::string_view rule);
/// The command a Bash or PowerShell rule names.
std::optional<std::string> rule_shell_command(std::string_view rule);
/// The first of "file_path", "notebook_path" and "path" that is a non-blank
/// string of the request's input, trimmed.
std::optional<std::string> request_path(const RefusedRequest& request);
/// The narrowest rule that allows the request; none when no rule narrow
/// enough can be written for it.
std::optional<std::string> narrowest_rule(const RefusedRequest& request);
/// "round-permission-" and the first ten hexadecimal digits of the SHA-256
/// of the rules joined with " && ".
std::string card_slug(const std::vector<std::string>& rules);

}  // namespace qm::round_permission
