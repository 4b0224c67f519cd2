#pragma once
// The web links in a terminal pane's latest output: the output is turned into
// plain text by pane_text::strip_ansi, then every "https://" link is found; the answer
// names the last one and the last sign-in link of the agent provider.

#include <optional>
#include <string>
#include <string_view>

namespace qm::pane_link {

/// The agent provider's sign-in service and the path of its sign-in page.
inline constexpr std::string_view kSignInHost = "claude.com";
inline constexpr std::string_view kSignInPath = "/cai/oauth/authorize";

/// The host of an "https://" link, as written; none when it has none.
std::optional<std::string> url_host(std::string_view link);

struct Links {
  std::string latest;
  std::optional<std::string> sign_in;
};
/// None when the output holds no link.
std::optional<Links> find_links(std::string_view tail);

}  // namespace qm::pane_link
