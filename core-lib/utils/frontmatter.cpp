#include "utils/frontmatter.hpp"

#include <cstring>

namespace qm::frontmatter {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length of a fence line starting at `pos`: "---", blanks, then LF, CR LF or
// the end of the text. Answers the offset just past the line break, or none.
std::optional<std::size_t> fence_end(std::string_view text, std::size_t pos, bool* crlf = nullptr) {
  if (text.substr(pos, 3) != "---") return std::nullopt;
  std::size_t i = pos + 3;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i == text.size()) return i;
  if (text[i] == '\n') return i + 1;
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
    if (crlf) *crlf = true;
    return i + 2;
  }
  return std::nullopt;
}

}  // namespace

// One forward pass over line starts: linear in the length of the note.
std::optional<Block> find_block(std::string_view text) {
  text = strip_bom(text);
  Block block;
  auto open = fence_end(text, 0, &block.crlf);
  // The opening fence must be ended by a line break, not by the end of the text.
  if (!open || *open == text.size() || text[*open - 1] != '\n') return std::nullopt;
  const std::size_t start = *open;

  // A closing fence needs a line break before it, so the candidate lines are
  // those after the first line break at or past the YAML's start.
  std::size_t pos = start;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (!nl) break;
    std::size_t line = static_cast<const char*>(nl) - text.data() + 1;
    if (auto end = fence_end(text, line)) {
      std::size_t yaml_end = line - 1;
      if (yaml_end > start && text[yaml_end - 1] == '\r') --yaml_end;
      block.yaml = text.substr(start, yaml_end - start);
      block.body = text.substr(*end);
      return block;
    }
    pos = line;
  }
  return std::nullopt;
}

std::string_view strip_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

Result<NoteParts> split(std::string_view text) {
  auto block = find_block(text);
  if (!block) return fail(std::string(kNoFrontmatter));
  return NoteParts{std::string(block->yaml), std::string(block->body)};
}

}  // namespace qm::frontmatter
