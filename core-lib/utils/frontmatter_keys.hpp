#pragma once
// The front-matter keys a generated note owns: the keys its record declares,
// and a rewrite of the note that keeps every other top-level key (one added
// by hand or by an agent) as it was written.

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record_yaml.hpp"

namespace qm::frontmatter_keys {

/// The keys a record declares.
template <class T>
std::vector<std::string_view> owned_keys() {
  std::vector<std::string_view> keys;
  std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); },
             codec::Describe<T>::fields);
  return keys;
}

/// `new_note` with the top-level front-matter keys of `old_note` that are
/// not in `owned` appended to its front matter, as they were written.
/// `new_note` as it is when `old_note` has no readable front matter.
std::string keep_unowned_keys(std::string_view old_note, std::string new_note,
                              std::span<const std::string_view> owned);

}  // namespace qm::frontmatter_keys
