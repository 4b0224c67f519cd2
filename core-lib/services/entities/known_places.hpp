#pragma once
// The person's known places of the knowledge graph (home, the office, a
// summer house): a name, a centre and the radius around it that still
// counts as the place. The geocoding worker names a photo taken inside one
// after it.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm::known_places {

struct KnownPlace {
  std::string name;
  double latitude = 0, longitude = 0;
  double radius_meters = 0;
};

/// Reads the known places from the vault's notes folder.
using Loader =
    std::function<Result<std::vector<KnownPlace>>(const std::filesystem::path& notes_dir)>;

}  // namespace qm::known_places
