/*
 * Finds the audio and video files that a text refers to and works out types, paths and names for
 * such files. playable_references is the full path: find_references collects Markdown and HTML
 * references in text order, is_local_reference and media_type filter them, percent_decode turns
 * them into file names, and the filters run again on the result. The other public functions handle
 * single strings for a caller and are not part of that path. Apart from the two constant type
 * tables there is no shared state, so calls do not depend on one another.
 */
#include "decisions/review_media.hpp"

#include <algorithm>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::review_media {
namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr TypeRow kMediaTypes[] = {
    {"mp4", "video/mp4"}, {"m4v", "video/x-m4v"}, {"mov", "video/quicktime"}, {"m4a", "audio/mp4"},
    {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},  {"aac", "audio/aac"},
};

constexpr TypeRow kImageTypes[] = {
    {"png", "image/png"}, {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"},
};

// Plain ranges, so the result does not depend on the locale, and the bytes of a non-ASCII
// character count as neither letter nor digit.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Extensions are matched without regard to case, so `MP4` finds the `mp4` row. The returned view
// points into the constant table and stays valid.
std::optional<std::string_view> type_of(std::span<const TypeRow> table, std::string_view extension) {
  for (const auto& row : table)
    if (ascii::equals_ignoring_case(row.extension, extension)) return row.type;
  return std::nullopt;
}

void markdown_references(std::string_view text, std::vector<MediaReference>& out) {
  std::size_t from = 0;
  while (true) {
    const auto bang = text.find("![", from);
    if (bang == std::string_view::npos) return;
    // Moved on before the checks below, so that a `continue` from one of them cannot find the same
    // `![` again.
    from = bang + 2;
    std::size_t i = bang + 2;
    // The `![[clip.mp4|300]]` form: the name ends at `]`, `|` or `#`, here giving `clip.mp4`. If
    // none of them follows, the rest of the text is taken.
    if (i < text.size() && text[i] == '[') {
      const std::size_t start = i + 1;
      const auto end = text.find_first_of("]|#", start);
      out.push_back({bang, std::string(unicode::trim_white_space(
                               text.substr(start, end == std::string_view::npos ? end : end - start)))});
      continue;
    }
    const auto close = text.find(']', i);
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(') continue;
    i = close + 2;
    while (i < text.size() && is_space(text[i])) ++i;
    std::string_view destination;
    // Angle brackets allow spaces in the destination, but the closing one must come before the
    // next line break.
    if (i < text.size() && text[i] == '<') {
      const auto gt = text.find('>', i + 1);
      const auto lf = text.find('\n', i + 1);
      if (gt == std::string_view::npos || (lf != std::string_view::npos && lf < gt)) continue;
      destination = text.substr(i + 1, gt - i - 1);
    } else {
      // Stops at white space as well as at `)`, so a title after the destination is left out.
      std::size_t end = i;
      while (end < text.size() && !is_space(text[end]) && text[end] != ')') ++end;
      destination = text.substr(i, end - i);
    }
    out.push_back({bang, std::string(unicode::trim_white_space(destination))});
  }
}

void tag_references(std::string_view text, std::vector<MediaReference>& out) {
  // The search runs on the lower-case copy and the value is cut from the original, so file names
  // keep their case. This needs both to have the same length, offset for offset.
  const std::string lower = ascii::to_lower(text);
  for (const std::string_view opening : {"<video", "<audio", "<source"}) {
    std::size_t from = 0;
    while (true) {
      const auto at = lower.find(opening, from);
      if (at == std::string::npos) break;
      from = at + opening.size();
      const std::size_t after = at + opening.size();
      // Skips longer names such as `<videos`, where the opening is just a prefix.
      if (after < lower.size() && is_ascii_alnum(lower[after])) continue;
      // An unclosed tag runs to the end of the text: find gives npos, and min turns that into the
      // size.
      const auto tag_end = std::min(lower.find('>', after), lower.size());
      std::size_t search = after;
      while (true) {
        const auto src = lower.find("src", search);
        if (src == std::string::npos || src >= tag_end) break;
        search = src + 3;
        // `src` must follow the tag name directly or come after white space, which passes over
        // `data-src`.
        if (src != after && !is_space(lower[src - 1])) continue;
        std::size_t i = src + 3;
        while (i < tag_end && is_space(lower[i])) ++i;
        if (i >= tag_end || lower[i] != '=') continue;
        ++i;
        while (i < tag_end && is_space(lower[i])) ++i;
        if (i >= tag_end || (lower[i] != '"' && lower[i] != '\'')) break;
        // The closing quote is looked for beyond tag_end, because a quoted value may itself
        // contain the `>` that set tag_end.
        const auto close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) break;
        out.push_back({at, std::string(unicode::trim_white_space(text.substr(i + 1, close - i - 1)))});
        break;
      }
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<MediaReference> find_references(std::string_view text) {
  std::vector<MediaReference> out;
  markdown_references(text, out);
  tag_references(text, out);
  // Needed because the Markdown references come first and the tags are then searched one tag name
  // at a time, so the list is not yet in text order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  return out;
}

// A letter followed by letters, digits, `+`, `-` or `.` up to a colon is a URL scheme, so `https:`
// is not local, and neither is `C:`. A path starting with a single slash does count as local.
bool is_local_reference(std::string_view text) {
  if (text.empty() || text.starts_with("//") || text.starts_with('#')) return false;
  if (is_ascii_letter(text[0])) {
    std::size_t i = 1;
    while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
    if (i < text.size() && text[i] == ':') return false;
  }
  return true;
}

std::optional<std::string> media_type(std::string_view text) {
  // `v1.2/talk.mp4?t=5` is cut to `v1.2/talk.mp4`, then to `talk.mp4`, and gives `video/mp4`.
  // Taking the last part first keeps a dot in a folder name from being read as an extension.
  std::string_view name = text.substr(0, text.find_first_of("?#"));
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto type = type_of(kMediaTypes, name.substr(dot + 1));
  if (!type) return std::nullopt;
  return std::string(*type);
}

std::optional<std::vector<std::string>> relative_parts(std::string_view decoded) {
  // The length 3 is given because the set contains a NUL, at which a plain literal would end. The
  // text must already be percent-decoded, or `%2E%2E` would be kept as an ordinary part.
  if (decoded.starts_with('/') || decoded.starts_with('~') || decoded.find_first_of(std::string_view("\\:\0", 3)) !=
                                                                   std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> parts;
  for (const auto part : ascii::split(decoded, '/')) {
    if (part.empty() || part == ".") continue;
    // `..` is refused wherever it stands, not resolved, so `a/../b` gives nothing, while `a//./b`
    // gives `a` and `b`.
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::vector<std::string> poster_candidates(std::string_view reference) {
  const auto slash = reference.rfind('/');
  const std::string folder = slash == std::string_view::npos ? "" : std::string(reference.substr(0, slash + 1));
  const std::string_view name = slash == std::string_view::npos ? reference : reference.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::vector<std::string_view> stems{stem};
  // `a/talk-chat.mp4` gives `a/talk-chat` with the three extensions first and then `a/talk` with
  // the same three, so the closer name is offered first.
  if (stem.size() >= 5 && ascii::equals_ignoring_case(stem.substr(stem.size() - 5), "-chat"))
    stems.push_back(stem.substr(0, stem.size() - 5));
  std::vector<std::string> out;
  for (const auto s : stems)
    for (const std::string_view extension : {"jpg", "jpeg", "png"}) out.push_back(fmt::format("{}{}.{}", folder, s, extension));
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. Decoding is done once, so `%2520`
    // becomes `%20`.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // The decoded bytes need not form valid UTF-8, so they are converted after the whole text is put
  // together; a character may span several escapes.
  return unicode::to_utf8_lossy(bytes);
}

std::optional<ImageReference> image_reference(std::string_view src) {
  if (src.starts_with("file:///")) {
    src.remove_prefix(8);
  } else if (src.starts_with("file://")) {
    src.remove_prefix(7);
  }
  std::string decoded = percent_decode(src);
  const auto dot = decoded.rfind('.');
  // With no dot the whole text is looked up as the extension, so `png` alone is accepted. Nothing
  // is cut at `?`, unlike in media_type.
  const auto type = type_of(kImageTypes, dot == std::string::npos ? std::string_view(decoded)
                                                                  : std::string_view(decoded).substr(dot + 1));
  if (!type) return std::nullopt;
  return ImageReference{std::move(decoded), std::string(*type)};
}

std::string media_token(std::uint64_t number, std::string_view file_name) {
  std::string name(file_name);
  // Works byte by byte, so a two-byte character becomes two underscores. Number 7 with `my
  // clip.mp4` gives `7-my_clip.mp4`.
  for (char& c : name)
    if (!is_ascii_alnum(c) && c != '-' && c != '.') c = '_';
  return fmt::format("{}-{}", number, name);
}

std::vector<PlayableReference> playable_references(std::string_view text) {
  std::vector<PlayableReference> out;
  std::vector<std::string> kept;
  for (const auto& reference : find_references(text)) {
    if (!is_local_reference(reference.text) || !media_type(reference.text)) continue;
    // Duplicates are compared as written, before decoding, and the first one keeps its place.
    if (std::find(kept.begin(), kept.end(), reference.text) != kept.end()) continue;
    kept.push_back(reference.text);
    std::string decoded = percent_decode(reference.text);
    // Decoding can change the answer: `a%3Fb.mp4` passes as written, but decoded it is `a?b.mp4`,
    // which media_type cuts to `a`, and it is dropped.
    if (!is_local_reference(decoded) || !media_type(decoded)) continue;
    out.push_back({reference.text, std::move(decoded), *media_type(reference.text)});
  }
  return out;
}

}  // namespace qm::review_media
