#pragma once
// Slugs: short lower-case identifiers (films, studios, areas).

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

}  // namespace qm::slug
