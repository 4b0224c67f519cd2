#pragma once
// The named sets of books of a vault: one definition note per set in its
// edition's folder ("Notes/bookkeeping/books/{slug}.md" for the bookkeeping
// edition), listed by slug.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "services/books/set_name_error.hpp"

namespace qm::book_sets {

/// The kinds of sets, each kept in its edition's folder.
enum class SetKind { Books, Money, LifeAreas };

struct SetSummary {
  std::string slug;
  std::string name;
  std::optional<std::string> recipient;
  friend bool operator==(const SetSummary&, const SetSummary&) = default;
};

/// "Notes/bookkeeping/books", "Notes/money/sets" or "Notes/tendwell/sets"
/// under the vault.
std::filesystem::path sets_dir(const std::filesystem::path& vault, SetKind kind);
/// The sets of a kind sorted by slug: each "*.md" of the folder, named by its
/// front matter's "name" (else the slug), with its "recipient". A folder
/// that cannot be read lists nothing.
std::vector<SetSummary> list_sets(const std::filesystem::path& vault, SetKind kind);

/// The folder name of a bookkeeping set's name: the name trimmed and made a
/// slug (ASCII letters lower-cased; letters, digits and "_" kept; any other
/// run one "-"). Refused: a blank name, one that leaves no slug, "books",
/// and a slug that looks like a period.
std::expected<std::string, set_name_error::SetNameError> make_books_slug(std::string_view name);
/// A bookkeeping set's note: "name", "slug" and a given "recipient" in the
/// front matter (written as given), then the given prose as its body.
std::string render_books_note(std::string_view name, std::string_view slug, const std::optional<std::string>& recipient,
                              const std::optional<std::string>& prose);
/// Creates the note of a new bookkeeping set, never over an existing one, and
/// answers its path. Errors: the name's refusal, "a set of books called {}
/// already exists", the file system's text.
Result<std::filesystem::path> add_books_set(const std::filesystem::path& vault, std::string_view name,
                                            const std::optional<std::string>& recipient,
                                            const std::optional<std::string>& prose);

}  // namespace qm::book_sets

namespace qm::codec {
template <>
struct Describe<book_sets::SetSummary> {
  using R = book_sets::SetSummary;
  static constexpr std::string_view name = "SetSummary";
  static constexpr auto fields = std::make_tuple(field("slug", &R::slug), field("name", &R::name),
                                                 field("recipient", &R::recipient));
};
}  // namespace qm::codec
