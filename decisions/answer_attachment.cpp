/*
 * Turns the path of an attached file into a name fit for storage. The last path component is split
 * into UTF-8 characters, characters that are not kept collapse into dashes, and the result is
 * trimmed and shortened by characters, not bytes, so that no character is cut in half. The prefix
 * is put in front last and does not count towards the limit.
 */
#include "decisions/answer_attachment.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/unicode_letters.hpp"

namespace qm::answer_attachment {
namespace {

constexpr std::size_t kMostCharacters = 80;
constexpr std::size_t kLongestExtension = 10;  // bytes

// The characters of a UTF-8 text, each as its bytes; an ill-formed byte
// stands alone.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // At least one byte is consumed each time, so ill-formed input cannot stall the loop.
    const std::size_t length = std::max<std::size_t>(1, unicode::utf8_sequence_length(text, pos));
    out.push_back(text.substr(pos, length));
    pos += length;
  }
  return out;
}

// An ill-formed byte has no sequence length equal to its own size, so it is refused before
// anything is decoded.
bool kept(std::string_view character) {
  if (character == "." || character == "_") return true;
  const std::size_t length = unicode::utf8_sequence_length(character, 0);
  return length == character.size() && unicode_letters::is_alphanumeric(unicode::decode_utf8(character, 0, length));
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::string out;
  for (const auto character : characters(text)) {
    if (count-- == 0) break;
    out.append(character);
  }
  return out;
}

}  // namespace

std::string attachment_file_name(std::string_view path, std::string_view prefix) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view last = unicode::trim_white_space(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::string safe;
  for (const auto character : characters(last)) {
    if (kept(character)) {
      safe.append(character);
    } else if (!safe.ends_with('-')) {
      safe += '-';
    }
  }
  // Dots at the ends go too: ".env" becomes "env", and "..." leaves nothing and falls back to
  // "file".
  std::string name(ascii::trim(safe, "-."));
  if (name.empty()) name = "file";
  if (characters(name).size() > kMostCharacters) {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && name.size() - dot <= kLongestExtension) {
      const std::string extension = name.substr(dot);
      // The extension has at most 10 bytes, dot included, so the subtraction cannot wrap. A stem
      // of 100 characters with ".pdf" keeps 76, which makes 80 in all.
      const std::size_t room = kMostCharacters - characters(extension).size();
      name = first_characters(std::string_view(name).substr(0, dot), room) + extension;
    } else {
      name = first_characters(name, kMostCharacters);
    }
  }
  return fmt::format("{}-{}", prefix, name);
}

}  // namespace qm::answer_attachment
