#include "utils/frontmatter.hpp"

// Asset notes on top of the fence scanner: reading the record out of a note
// and producing note text from a record.

namespace qm::frontmatter {
namespace {

// Decodes the UTF-8 character ending at `end` (exclusive); answers its start
// or none when the bytes there are not a well-formed character.
std::optional<std::size_t> char_start_before(std::string_view s, std::size_t end) {
  std::size_t i = end;
  int cont = 0;
  while (i > 0 && cont < 3 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++cont;
  }
  if (i == 0) return std::nullopt;
  --i;
  return i;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    *len = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *len = static_cast<std::size_t>(n);
  return cp;
}

// White space as Unicode defines it (the White_Space property).
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(s, b, &len))) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    auto cs = char_start_before(s, e);
    if (!cs || *cs < b) break;
    std::size_t len = 0;
    char32_t cp = decode_at(s, *cs, &len);
    if (*cs + len != e || !is_unicode_space(cp)) break;
    e = *cs;
  }
  return s.substr(b, e - b);
}

std::optional<std::string> transcription_in_body(std::string_view body) {
  for (std::string_view heading : {"## Transcription\n\n", "## Audio Transcription\n\n"}) {
    size_t at = body.find(heading);
    if (at == std::string_view::npos) continue;
    std::string_view rest = body.substr(at + heading.size());
    size_t next = rest.find("\n## ");
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    size_t b = rest.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) continue;
    rest = rest.substr(b, rest.find_last_not_of(" \t\r\n\f\v") - b + 1);
    if (rest == "_Pending transcription..._" || rest == "*Pending transcription...*") continue;
    return std::string(rest);
  }
  return std::nullopt;
}

Result<AssetFrontmatter> read_block(const std::optional<Block>& block) {
  if (!block) return fail(std::string(kNoFrontmatter));
  auto fm = asset_frontmatter::read_asset_frontmatter(block->yaml);
  if (!fm) return fail(std::move(fm.error()).context(std::string(kParseFailed)));
  return fm;
}

std::string with_crlf(std::string_view lf_text) {
  std::string out;
  out.reserve(lf_text.size() + lf_text.size() / 16);
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

Result<AssetFrontmatter> parse_asset_frontmatter(std::string_view text) {
  return read_block(find_block(text));
}

std::optional<std::string> transcription_from_body(std::string_view note_text) {
  auto block = find_block(note_text);
  if (!block) return std::nullopt;
  return transcription_in_body(block->body);
}

// The fences are found once, for the record and the body alike.
Result<AssetFrontmatter> parse_asset_note(std::string_view text) {
  const auto block = find_block(text);
  AssetFrontmatter fm = QM_TRY(read_block(block));
  // (0, 0) is where a missing location lands, never a real place.
  if (fm.latitude && fm.longitude && *fm.latitude == 0.0 && *fm.longitude == 0.0) {
    fm.latitude.reset();
    fm.longitude.reset();
    fm.no_location = true;
  }
  if (!fm.transcription) fm.transcription = transcription_in_body(block->body);
  return fm;
}

Result<std::string> render_asset_note(const AssetFrontmatter& fm, std::string_view body) {
  std::string yaml = asset_frontmatter::serialize_asset_frontmatter(fm);
  std::string_view trimmed = trim_unicode(body);
  std::string out;
  out.reserve(yaml.size() + trimmed.size() + 12);
  out += "---\n";
  out += yaml;
  out += "---\n";
  if (!trimmed.empty()) {
    out += '\n';
    out += trimmed;
    out += '\n';
  }
  return out;
}

Result<std::string> rewrite_asset_note(std::string_view text, const AssetFrontmatter& fm) {
  auto block = find_block(text);
  if (!block) return fail(std::string(kNoFrontmatter));
  std::string head = "---\n" + asset_frontmatter::serialize_asset_frontmatter(fm) + "---\n";
  if (block->crlf) head = with_crlf(head);
  head.append(block->body);
  return head;
}

}  // namespace qm::frontmatter
