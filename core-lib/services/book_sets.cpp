/*
 * Turns one kind's folder of definition notes into a sorted list: the kind picks the folder, and
 * each regular ".md" file in it yields one summary, even when its text or front matter can't be
 * read.
 */
#include "services/book_sets.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::book_sets {
namespace fs = std::filesystem;
namespace yaml = codec::yaml;

fs::path sets_dir(const fs::path& vault, SetKind kind) {
  switch (kind) {
    case SetKind::Money:
      return vault / "Notes" / "money" / "sets";
    case SetKind::LifeAreas:
      return vault / "Notes" / "tendwell" / "sets";
    case SetKind::Books:
      break;
  }
  return vault / "Notes" / "bookkeeping" / "books";
}

std::vector<SetSummary> list_sets(const fs::path& vault, SetKind kind) {
  std::vector<SetSummary> out;
  std::error_code ec;
  // The error code makes a missing folder an empty list instead of an exception.
  fs::directory_iterator it(sets_dir(vault, kind), ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (entry.path().extension() != ".md" || !entry.is_regular_file(type_ec)) continue;
    SetSummary set;
    set.slug = unicode::path_to_utf8_lossy(entry.path().stem());
    // The slug serves as the name until the front matter supplies one, so a note without it is
    // still listed.
    set.name = set.slug;
    if (auto text = file_text::read_all(entry.path())) {
      if (auto fm = frontmatter::parse_frontmatter_node(*text); fm && fm->is_mapping()) {
        if (auto name = frontmatter::yaml_string_field(*fm, "name")) set.name = std::move(*name);
        set.recipient = frontmatter::yaml_string_field(*fm, "recipient");
      }
    }
    out.push_back(std::move(set));
  }
  // Directory order is unspecified; sorting makes the list repeatable.
  std::ranges::stable_sort(out, {}, &SetSummary::slug);
  return out;
}

}  // namespace qm::book_sets
