#pragma once
// The named sets of books of a vault: one definition note per set in its
// edition's folder ("Notes/bookkeeping/books/{slug}.md" for the bookkeeping
// edition), listed by slug.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"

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
