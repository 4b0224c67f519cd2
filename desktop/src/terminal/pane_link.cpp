/*
 * Pulls https links out of terminal output and picks the newest one and the newest sign-in link.
 * The scan works on text already stripped of escape sequences, and the host parser serves twice:
 * to discard candidates without a host and to recognise the sign-in host.
 */
#include "terminal/pane_link.hpp"

#include <vector>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/pane_text.hpp"

namespace qm::pane_link {
namespace {

/// Whether the UTF-8 character at `at` is white space, and its length.
std::pair<bool, std::size_t> white_space_at(std::string_view text, std::size_t at) {
  const std::size_t len = unicode::utf8_sequence_length(text, at);
  // A zero length becomes one byte that is not white space, so the caller's scan still moves
  // forward.
  if (len == 0) return {false, 1};
  const char32_t c = unicode::decode_utf8(text, at, len);
  return {unicode::is_white_space(c), len};
}

}  // namespace

std::optional<std::string> url_host(std::string_view link) {
  constexpr std::string_view kHttps = "https://";
  if (!link.starts_with(kHttps) || link.size() == kHttps.size()) return std::nullopt;
  std::string_view authority = link.substr(kHttps.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  authority = authority.substr(0, authority.find(':'));
  if (authority.empty()) return std::nullopt;
  return std::string(authority);
}

std::optional<Links> find_links(std::string_view tail) {
  const std::string text = pane_text::strip_ansi(tail);
  std::vector<std::string> links;
  std::size_t from = 0;
  while ((from = text.find("https://", from)) != std::string::npos) {
    std::size_t end = from;
    while (end < text.size()) {
      if (text[end] == '<' || text[end] == '"') break;
      auto [white, len] = white_space_at(text, end);
      if (white) break;
      end += len;
    }
    std::string_view link(text.data() + from, end - from);
    while (!link.empty() && std::string_view("!\"')],.:;>?]}").find(link.back()) != std::string_view::npos)
      link.remove_suffix(1);
    if (url_host(link)) links.emplace_back(link);
    from = end;
  }
  if (links.empty()) return std::nullopt;
  Links out{links.back(), std::nullopt};
  // Walking backwards makes the first match the newest sign-in link.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    std::string host = ascii::to_lower(*url_host(*it));
    while (!host.empty() && host.back() == '.') host.pop_back();
    // The search starts after the scheme's own slashes, so it finds the start of the path.
    const auto slash = it->find('/', std::string_view("https://").size());
    if (host == kSignInHost && slash != std::string::npos &&
        std::string_view(*it).substr(slash).starts_with(kSignInPath)) {
      out.sign_in = *it;
      break;
    }
  }
  return out;
}

}  // namespace qm::pane_link
