#pragma once
// The market records built into both programs: one JSON document per
// country under data/markets, turned into a generated source at build time;
// a name is the file's path below decisions/ ("data/markets/FI.json").

#include <optional>
#include <string_view>
#include <vector>

namespace qm::embedded_markets {

/// The bytes of an embedded document; none for an unknown name.
std::optional<std::string_view> find(std::string_view name);

/// Every embedded name, in the order the build listed them.
std::vector<std::string_view> names();

}  // namespace qm::embedded_markets
