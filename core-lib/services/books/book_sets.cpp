/*
 * Lists the sets of each kind and creates new ones of the bookkeeping kind. Creation runs in one
 * line: the name becomes a checked slug, the slug becomes the file name, and the rendered note is
 * put in place only if no file has that name. Listing reads the same folder back, taking the slug
 * from the file name and the rest from the front matter. The notes on disk are the only state, so
 * a new set shows up in the next listing.
 */
#include "services/books/book_sets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/slug.hpp"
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
      // Books shares the return after the switch, which also gives the function a result for a
      // value outside the enum.
      break;
  }
  return vault / "Notes" / "bookkeeping" / "books";
}

std::vector<SetSummary> list_sets(const fs::path& vault, SetKind kind) {
  std::vector<SetSummary> out;
  std::error_code ec;
  fs::directory_iterator it(sets_dir(vault, kind), ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code type_ec;
    // The extension must match in exact case, and an entry whose type can't be determined is
    // skipped.
    if (entry.path().extension() != ".md" || !entry.is_regular_file(type_ec)) continue;
    SetSummary set;
    set.slug = unicode::path_to_utf8_lossy(entry.path().stem());
    // Set first as a fallback: a note with unreadable text, no front matter or no "name" is still
    // listed under its slug.
    set.name = set.slug;
    if (auto text = file_text::read_all(entry.path())) {
      if (auto fm = frontmatter::parse_frontmatter_node(*text); fm && fm->is_mapping()) {
        if (auto name = frontmatter::yaml_string_field(*fm, "name")) set.name = std::move(*name);
        set.recipient = frontmatter::yaml_string_field(*fm, "recipient");
      }
    }
    out.push_back(std::move(set));
  }
  // The directory gives its entries in no fixed order.
  std::ranges::stable_sort(out, {}, &SetSummary::slug);
  return out;
}

std::expected<std::string, set_name_error::SetNameError> make_books_slug(std::string_view name) {
  using set_name_error::SetNameError;
  const std::string_view trimmed = unicode::trim_white_space(name);
  // Tested before the slug is made, so a blank name and a name with no usable characters get
  // different refusals.
  if (trimmed.empty()) return std::unexpected(SetNameError::empty());
  std::string slug = slug::slugify(trimmed);
  if (slug.empty()) return std::unexpected(SetNameError::no_slug(std::string(trimmed)));
  // The reserved word and the period shape are tested on the slug, not on the typed name, so "
  // Books " is refused as well.
  if (slug == "books") return std::unexpected(SetNameError::reserved(std::move(slug)));
  if (set_name_error::looks_like_period(slug)) return std::unexpected(SetNameError::period_like(std::move(slug)));
  return slug;
}

std::string render_books_note(std::string_view name, std::string_view slug, const std::optional<std::string>& recipient,
                              const std::optional<std::string>& prose) {
  std::string note = fmt::format("---\nname: {}\nslug: {}\n", unicode::trim_white_space(name), slug);
  // A blank recipient is left out altogether, so list_sets later reports none rather than an empty
  // one.
  if (recipient && !unicode::trim_white_space(*recipient).empty())
    note += fmt::format("recipient: {}\n", unicode::trim_white_space(*recipient));
  note += "---\n";
  if (prose && !unicode::trim_white_space(*prose).empty())
    note += fmt::format("\n{}\n", unicode::trim_white_space(*prose));
  return note;
}

// Nothing is written until the name has passed, so a refused name leaves no folder behind.
Result<fs::path> add_books_set(const fs::path& vault, std::string_view name, const std::optional<std::string>& recipient,
                               const std::optional<std::string>& prose) {
  auto slug = make_books_slug(name);
  if (!slug) return fail("{}", set_name_error::display(slug.error()));
  const fs::path folder = sets_dir(vault, SetKind::Books);
  const fs::path note = folder / (*slug + ".md");
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that already exists is no error here.
  if (ec) return fail("{}", ec.message());
  // One exclusive create: of two calls for one slug, one makes the note.
  auto created = atomic_write::link_new_file(note, render_books_note(name, *slug, recipient, prose));
  // Two different outcomes follow: an error means the file system failed, while a false value
  // means the note was already there and was left untouched.
  if (!created) return fail("{}", created.error().message());
  if (!*created) return fail("a set of books called {} already exists", debug_text::quoted(*slug));
  return note;
}

}  // namespace qm::book_sets
