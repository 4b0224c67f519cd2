#include "utils/path_guard.hpp"

#include <clocale>
#include <cwctype>
#include <vector>

#include <locale.h>

namespace qm::path_guard {
namespace {

std::string join_segments(std::string_view rest) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto slash = rest.find('/', pos);
    if (slash == std::string_view::npos) slash = rest.size();
    auto seg = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out.append(segments[i]);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Unicode lower case of UTF-8 text, through the C library's UTF-8 tables.
// Bytes that do not decode are kept as they are.
std::string to_lower_utf8(std::string_view s) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80             ? 1
                      : (b0 & 0xE0) == 0xC0 ? 2
                      : (b0 & 0xF0) == 0xE0 ? 3
                      : (b0 & 0xF8) == 0xF0 ? 4
                                            : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (s[i + k] & 0xC0) == 0x80;
    if (!ok) {
      out += s[i++];
      continue;
    }
    char32_t c = len == 1 ? b0 : (b0 & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (s[i + k] & 0x3F);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else if (utf8 != locale_t(0)) {
      append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8)));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string> normalize_path(std::string_view text, PathStyle style) {
  if (style == PathStyle::Posix) {
    if (text.empty() || text.front() != '/') return std::nullopt;
    return join_segments(text);
  }
  std::string s(text);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (s.size() < 2) return std::nullopt;
  std::string root;
  std::string_view rest;
  if (s[1] == ':' && is_ascii_letter(s[0])) {
    root = s.substr(0, 2);
    rest = std::string_view(s).substr(2);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
  } else if (s[0] == '/' && s[1] == '/') {
    root = "/";
    rest = std::string_view(s).substr(1);
  } else {
    return std::nullopt;
  }
  return to_lower_utf8(root + join_segments(rest));
}

}  // namespace qm::path_guard
