/*
 * Reads, checks, trims, splits and lower-cases UTF-8 text without relying on the process locale.
 * Most functions walk the bytes by the length that utf8_sequence_length gives, where 0 marks a
 * byte that starts no valid character; callers must handle that 0 or they would not advance.
 * Trimming uses a narrower decoder that knows white space alone. The functions that answer
 * string_view point into the caller's text, which must outlive the result.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <cwctype>

#include <locale.h>

namespace qm::unicode {

// These are the code points with the Unicode White_Space property; the zero width space U+200B is
// not among them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Length of the white-space character that starts at `pos`, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
  // `pos` must lie inside the text, as the first byte is read without a check.
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[pos + i]); };
  const std::size_t left = s.size() - pos;
  if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
  if ((b(0) & 0xE0) == 0xC0 && left >= 2 && (b(1) & 0xC0) == 0x80) {
    char32_t c = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // The lower bound rejects overlong forms: C0 A0 would decode to 0x20, a plain space, but is
    // not valid UTF-8.
    return c >= 0x80 && is_white_space(c) ? 2 : 0;
  }
  if ((b(0) & 0xF0) == 0xE0 && left >= 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    char32_t c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return c >= 0x800 && is_white_space(c) ? 3 : 0;
  }
  return 0;  // no white space lies outside the basic plane
}

// Start of the UTF-8 character that ends just before `end`.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  // Needs `end` above 0. It steps back over at most three continuation bytes, the most a character
  // has; in broken text the position found may not start a character that reaches `end`, so
  // callers check the length.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80)
    --i;
  return i;
}

}  // namespace

// Answers 1 to 4 for a valid sequence at `pos`, which must lie inside the text, or 0 for a stray,
// overlong, surrogate, out-of-range or cut-off one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[pos + i]); };
  const std::size_t left = s.size() - pos;
  const std::uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    // The narrowed second byte rules out what the lead alone cannot: overlong forms after E0 and
    // F0, surrogates (U+D800 to U+DFFF) after ED, and values above U+10FFFF after F4.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so that the second byte is not read past the end.
  if (left < len || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return len;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < count; ++n) end += utf8_sequence_length(text, end);
  return text.substr(0, std::min(end, text.size()));
}

// Checks nothing: `length` must be the non-zero answer of utf8_sequence_length for this position.
// For E2 82 AC the lead gives 2, the next byte makes it 0x82 and the last one 0x20AC, the euro
// sign.
char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t length) {
  const auto lead = static_cast<std::uint8_t>(s[pos]);
  if (length == 1) return lead;
  char32_t c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (static_cast<std::uint8_t>(s[pos + i]) & 0x3F);
  return c;
}

// Picks the shortest form by range: 0x3C2 is below 0x800 and becomes CF 82. The value is not
// checked, so it should be a valid code point.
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

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      // One U+FFFD stands for each bad byte, not for each broken sequence: a text ending in the
      // cut-off E2 82 gets two. The result can thus be longer than the input.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
  return to_utf8_lossy(path.native());
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = char_start_before(text, end);
    // The white space must fill the whole span back to `start`. With "a" and E3 80 80, `end` is 4,
    // `start` is 1 and the length 3 matches, so "a" is left; a space followed by a stray
    // continuation byte gives 1 against 2 and is kept.
    if (space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(0, end);
}

std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view kept = trim_white_space(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

// Unlike trimmed_or_none, this keeps the white space around a text that has other content.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // `start` is npos between words, so runs of white space and white space at the ends yield no
  // empty words.
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t space = space_at(text, pos);
    if (space > 0) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
      pos += space;
      continue;
    }
    if (start == std::string_view::npos) start = pos;
    std::size_t n = utf8_sequence_length(text, pos);
    // An invalid byte counts as one byte of the word, which also keeps the loop moving.
    pos += n == 0 ? 1 : n;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

namespace {

// The C library's case tables for Unicode, independent of the process locale.
locale_t unicode_ctype() {
  // Created once and never freed. It can be null where the C library lacks this locale; is_letter
  // then answers false and to_lower leaves most characters outside ASCII as they are.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0: not valid UTF-8 here
};

Decoded decode_at(std::string_view text, std::size_t pos) {
  std::size_t n = utf8_sequence_length(text, pos);
  // Failure shows in the length alone, since code point 0 is also a valid character.
  if (n == 0) return {};
  return {decode_utf8(text, pos, n), n};
}

bool is_letter(char32_t c) {
  locale_t loc = unicode_ctype();
  return loc != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(c), loc) != 0;
}

// A capital sigma that ends a word: a letter before it and none after it.
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t length) {
  if (pos == 0) return false;
  std::size_t before = char_start_before(text, pos);
  auto prev = decode_at(text, before);
  if (prev.length == 0 || !is_letter(prev.code_point)) return false;
  auto next = decode_at(text, pos + length);
  return pos + length >= text.size() || next.length == 0 || !is_letter(next.code_point);
}

}  // namespace

// The result can differ in length from the input: U+0130 takes two bytes and its replacement
// three. Bytes that are not valid UTF-8 are copied unchanged.
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = unicode_ctype();
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++pos;
      continue;
    }
    auto d = decode_at(text, pos);
    if (d.length == 0) {
      out += text[pos++];
      continue;
    }
    if (d.code_point == 0x130) {  // capital I with dot above: i and a combining dot
      // towlower_l answers a single code point, so a lower case made of two has to be written out
      // here.
      append_utf8(out, U'i');
      append_utf8(out, 0x307);
    } else if (d.code_point == 0x3A3 && is_final_sigma(text, pos, d.length)) {
      // In "ΟΔΟΣ 1" the sigma follows a letter and precedes a space, so it becomes the final form
      // ς; a sigma before another letter falls through to towlower_l and becomes σ.
      append_utf8(out, 0x3C2);
    } else if (loc != static_cast<locale_t>(0)) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(d.code_point), loc)));
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

// Counts the bytes that are not continuation bytes, which for valid UTF-8 is the number of
// characters: "aé" has three bytes and gives 2.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view first_scalars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut comes where character n+1 starts, so the continuation bytes of the last kept one
    // stay with it: "aéb" with n = 2 is cut at byte 3. A text with no more than n characters is
    // answered whole.
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace qm::unicode
