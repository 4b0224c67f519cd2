#pragma once
// Texts that ship inside the daemon program: the vault templates, the agent
// skills, the editor plug-in's files and the time-log parser script. They are
// files under core-lib/assets in the repository, turned into a generated
// source at build time; a name is the file's path below that folder.

#include <optional>
#include <string_view>
#include <vector>

namespace qm::embedded_assets {

/// The bytes of an embedded file; none for an unknown name.
std::optional<std::string_view> find(std::string_view name);

/// Every embedded name, in the order the build listed them.
std::vector<std::string_view> names();

}  // namespace qm::embedded_assets
