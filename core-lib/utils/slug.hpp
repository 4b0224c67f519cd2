#pragma once
// Slugs: short lower-case identifiers (films, studios, areas, entity notes).

#include <optional>
#include <string>
#include <string_view>

namespace qm::slug {

inline constexpr std::size_t kMaxSlugLength = 64;

/// The slug with surrounding white space trimmed, when it is 1 to 64 of
/// [a-z0-9-], neither starting nor ending with '-' and without "--".
std::optional<std::string> validate(std::string_view text);

/// A slug made of any text: ASCII letters lower-cased, ASCII digits and '_'
/// kept, every other character (letters outside ASCII too) a '-', runs of
/// '-' made one and '-' trimmed from both ends. Empty when nothing is left.
std::string slugify(std::string_view text);
/// The slug of a name: ASCII letters lower-cased and digits kept, every run
/// of other characters one "-", none at either end; a character outside
/// ASCII is first replaced by its Latin transliteration ("ß" gives "ss",
/// "ë" gives "e", "Ж" gives "zh"), one with none counts as a separator. May
/// be empty.
std::string slugify_ascii(std::string_view name);

}  // namespace qm::slug
