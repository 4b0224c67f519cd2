#pragma once
// Copies of one picture: the same photo can sit in the photo library as
// several items, each with its own photo identifier and cloud identifier.
// A cloud identifier's parts are separated by ":"; two items are copies of
// one picture when the tails of their cloud identifiers are equal, their
// first parts differ and they were taken within 2 seconds of each other.
// Everything is read from the registry index alone.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/read_only.hpp"

namespace qm::photo_copies {

/// The text before the first ":", or the whole text without one.
std::string_view first_part(std::string_view cloud_id);

/// The text after the second ":", when the identifier has at least two, a
/// non-empty first part and a tail of at least 8 bytes; none otherwise.
std::optional<std::string_view> tail(std::string_view cloud_id);

/// For each given photo that has copies, their cloud identifiers, nearest in
/// capture time first (then in byte order, each once). Photos without copies,
/// or that cannot be looked up, are absent; an index that cannot answer
/// gives the empty map.
std::map<std::string, std::vector<std::string>> cloud_ids_of_copies(
    const registry::ReadOnlyIndex& index, const std::vector<std::string>& photo_uuids);

}  // namespace qm::photo_copies
