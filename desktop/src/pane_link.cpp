/*
 * Picks https links out of the last output of a terminal pane. find_links first has plain_text
 * take out the escape sequences, turning cursor moves into breaks, then ends a link at white
 * space, a double quote or an opening angle bracket, trims closing punctuation and keeps those
 * url_host accepts. The answer holds the last link and, when there is one, the latest sign-in
 * link.
 */
#include "pane_link.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::pane_link {
namespace {

constexpr char kEsc = '\x1b';

// The count of a move to the right: "5" and "+5" give 5, "0" gives 1 and "5000" gives 200. Empty,
// mixed or overflowing text counts as 1.
std::size_t forward_spaces(std::string_view params) {
  std::string_view digits = params;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 1;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, 200));
}

/// Whether the UTF-8 character at `at` is white space, and its length.
std::pair<bool, std::size_t> white_space_at(std::string_view text, std::size_t at) {
  const std::size_t len = unicode::utf8_sequence_length(text, at);
  // A broken byte counts as one character that is not white, so the scan still moves on.
  if (len == 0) return {false, 1};
  const char32_t c = unicode::decode_utf8(text, at, len);
  const bool white = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                     c == 0x205F || c == 0x3000;
  return {white, len};
}

}  // namespace

std::string plain_text(std::string_view tail) {
  std::string out;
  std::size_t i = 0;
  while (i < tail.size()) {
    if (tail[i] != kEsc) {
      out += tail[i++];
      continue;
    }
    if (i + 1 >= tail.size()) break;
    const char kind = tail[i + 1];
    i += 2;
    if (kind == '[') {
      const std::size_t params_at = i;
      while (i < tail.size() && !(tail[i] >= 0x40 && tail[i] <= 0x7E)) ++i;
      if (i >= tail.size()) break;
      const char final_char = tail[i];
      const std::string_view params = tail.substr(params_at, i - params_at);
      ++i;
      switch (final_char) {
        // These moves put the next text in another place, so a break keeps it from joining a link
        // before it. Colour sequences add nothing, and a link coloured halfway stays whole.
        case 'A': case 'B': case 'E': case 'F': case 'H': case 'd': case 'f':
          out += '\n';
          break;
        case 'C':
          out.append(forward_spaces(params), ' ');
          break;
        case 'G':
          out += ' ';
          break;
        default:
          break;
      }
    } else if (kind == ']') {
      // Everything up to BEL, or ESC and a backslash, is dropped; without either, the rest of the
      // tail goes.
      while (i < tail.size()) {
        if (tail[i] == '\x07') {
          ++i;
          break;
        }
        if (tail[i] == kEsc && i + 1 < tail.size() && tail[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    }
  }
  return out;
}

std::optional<std::string> url_host(std::string_view link) {
  constexpr std::string_view kHttps = "https://";
  if (!link.starts_with(kHttps) || link.size() == kHttps.size()) return std::nullopt;
  std::string_view authority = link.substr(kHttps.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  // An authority of "user@host:8443" gives "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  authority = authority.substr(0, authority.find(':'));
  if (authority.empty()) return std::nullopt;
  return std::string(authority);
}

std::optional<Links> find_links(std::string_view tail) {
  const std::string text = plain_text(tail);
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
    // A link ending in "/a)." is cut to end in "/a".
    while (!link.empty() && std::string_view("!\"')],.:;>?]}").find(link.back()) != std::string_view::npos)
      link.remove_suffix(1);
    if (url_host(link)) links.emplace_back(link);
    from = end;
  }
  if (links.empty()) return std::nullopt;
  Links out{links.back(), std::nullopt};
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    // Links in the list have passed url_host, so it has an answer here.
    std::string host = ascii::to_lower(*url_host(*it));
    while (!host.empty() && host.back() == '.') host.pop_back();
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
