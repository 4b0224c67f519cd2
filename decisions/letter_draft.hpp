#pragma once
// The letter to the accountant as the agent drafts it: its header lines
// («**To:** name») and the paragraphs of its body, Markdown hard breaks kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::letter_draft {

std::vector<std::string> paragraphs(std::string_view body);
/// The value of a header line naming the part («**To:** x», «**To**: x»,
/// «To: x»); none when the line names another part or nothing follows.
std::optional<std::string> header_value(std::string_view line, std::string_view part);
/// The value of a «key: value» line, a double-quoted value unquoted.
std::optional<std::string> front_matter_value(std::string_view line, std::string_view key);
std::optional<std::string> non_empty(std::string_view text);

}  // namespace qm::letter_draft
