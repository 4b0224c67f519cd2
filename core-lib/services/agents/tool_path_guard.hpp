#pragma once
// Which folders an agent's tools may read: the vault, the app's own folders,
// the sources the person set up and the folders the revenue maps share, but
// never the person's private folders (their keys, mail, browser profiles,
// documents and pictures) unless a source opens one. Paths are resolved,
// links included, before any test, so that no link inside an allowed
// folder leads a tool out of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::tool_path_guard {

/// What the tools may read, built afresh for every check.
struct ToolPathScope {
  std::vector<std::string> allowed_roots;  // resolved, never "/" or the home folder
  std::optional<std::string> home;         // resolved
  bool unattended = false;                 // QM_UNATTENDED_SESSION set and not empty
};

/// The scope of this process now: the configuration, the per-user folders,
/// the environment and the revenue maps' shared folders.
ToolPathScope tool_path_scope();

/// The private folders below the home folder, resolved; empty without one.
std::vector<std::string> private_folders(const ToolPathScope& scope);

/// Nothing when a tool may read the path; else the refusal text the tool
/// answers in its place.
Status check_tool_path(std::string_view path);
Status check_tool_path(std::string_view path, const ToolPathScope& scope);

}  // namespace qm::tool_path_guard
