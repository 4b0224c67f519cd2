#include "utils/frontmatter.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"

// Asset notes on top of the fence scanner: reading the record out of a note
// and producing note text from a record.

namespace qm::frontmatter {
namespace {

std::optional<std::string> transcription_in_body(std::string_view body) {
  for (std::string_view heading : {"## Transcription\n\n", "## Audio Transcription\n\n"}) {
    size_t at = body.find(heading);
    if (at == std::string_view::npos) continue;
    std::string_view rest = body.substr(at + heading.size());
    size_t next = rest.find("\n## ");
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    rest = ascii::trim(rest);
    if (rest.empty()) continue;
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
  std::string_view trimmed = unicode::trim_white_space(body);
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
