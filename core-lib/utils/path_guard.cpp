/*
 * Brings absolute path text to one canonical spelling and decides whether one path lies inside
 * another. The first task, in normalize_path, works on the characters alone through join_segments
 * and to_lower_utf8. resolve_within instead asks the file system: it resolves both paths first and
 * then hands them to is_within, which compares components and expects its input to be resolved
 * already.
 */
#include "utils/path_guard.hpp"

#include <clocale>
#include <cwctype>
#include <iterator>
#include <vector>

#include <locale.h>

#include "base/unicode.hpp"

namespace qm::path_guard {
namespace {

// Keeps a stack of segments: "/a/./b/../c" pushes a and b, pops b, pushes c and gives "/a/c". A
// ".." on an empty stack is dropped. The result starts with one slash and ends without one, except
// for "/" itself.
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

// Unicode lower case of UTF-8 text, through the C library's UTF-8 tables.
// Bytes that do not decode are kept as they are.
std::string to_lower_utf8(std::string_view s) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = unicode::utf8_sequence_length(s, i);
    if (len == 0) {
      out += s[i++];
      continue;
    }
    const char32_t c = unicode::decode_utf8(s, i, len);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else if (utf8 != locale_t(0)) {
      unicode::append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8)));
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
    // "C:name" is relative to the drive's current folder, so it is no absolute path; "C:" alone
    // passes and ends as "c:/".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
  } else if (s[0] == '/' && s[1] == '/') {
    // join_segments adds the second slash: for "//Srv/Data" the rest is "/Srv/Data" and the result
    // "//srv/data".
    root = "/";
    rest = std::string_view(s).substr(1);
  } else {
    return std::nullopt;
  }
  return to_lower_utf8(root + join_segments(rest));
}

// Comparing components rather than characters keeps "/a/bc" out of "/a/b".
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::optional<std::filesystem::path> resolve_within(const std::filesystem::path& path,
                                                    const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  if (holds_nul(path.native()) || holds_nul(root.native())) return std::nullopt;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec || !is_within(resolved, real_root)) return std::nullopt;
  // The existing part is free of links now: a link among the parts that
  // "do not exist" is one whose target is missing.
  fs::path walked;
  // weakly_canonical stops following at a dangling link and keeps it as written, so each prefix is
  // looked at again without following links. Nothing can stand below the first missing part, which
  // ends the walk.
  for (auto part = resolved.begin(); part != resolved.end(); ++part) {
    walked /= *part;
    const auto status = fs::symlink_status(walked, ec);
    if (ec || status.type() == fs::file_type::not_found) break;
    if (fs::is_symlink(status) && std::next(part) != resolved.end()) return std::nullopt;
  }
  return resolved;
}

}  // namespace qm::path_guard
