#pragma once
// The pages built into the program (desktop/assets), served from qm://app/.
// A name is the file's path below that folder ("index.html", "app.js").

#include <optional>
#include <string_view>
#include <vector>

namespace qm::page_assets {

/// The bytes of a page file; none for an unknown name.
std::optional<std::string_view> find(std::string_view name);

/// Every page file's name, in the order the build listed them.
std::vector<std::string_view> names();

}  // namespace qm::page_assets
