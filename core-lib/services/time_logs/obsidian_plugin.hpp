#pragma once
// The vault's Obsidian plug-in: a time-log parser with an editor for time-log
// metadata. The daemon holds its files (manifest.json, main.js with the
// time-log parser script inside, styles.css) and installs them into the
// Notes folder's ".obsidian/plugins/quillmere-ai" on request, keeping the
// plug-in's own settings file and enabling it in Obsidian's list of
// community plug-ins.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::obsidian_plugin {

inline constexpr std::string_view kPluginId = "quillmere-ai";
/// The line of the embedded main.js that the parser script takes the place of.
inline constexpr std::string_view kParserMarker = "/* @@time-log-parser@@ */";

struct InstallReport {
  std::filesystem::path plugin_dir;
  std::uint64_t bytes_written = 0;       // manifest.json, main.js and styles.css together
  bool freshly_installed = false;        // there was no manifest.json before
  bool preserved_user_settings = false;  // a data.json was kept
};

/// The plug-in folder below a Notes folder.
std::filesystem::path plugin_dir(const std::filesystem::path& notes_dir);

/// The plug-in's files as the daemon writes them.
std::string manifest_text();
std::string main_js_text();
std::string styles_text();

/// Writes the plug-in's three files (always, whatever version is there) and
/// enables it. A community-plugins.json that is not a list of texts is left
/// as it is with a warning. Refused, with nothing written, when a file or
/// folder it would read or write leads out of the Notes folder through a
/// link: "{path} leads out of the Notes folder through a link; the plug-in
/// was not installed".
Result<InstallReport> install_plugin(const std::filesystem::path& notes_dir);

/// Both manifest.json and main.js exist in the plug-in folder.
bool plugin_installed(const std::filesystem::path& notes_dir);

/// The version of the manifest the daemon writes ("0.1.0").
std::optional<std::string> plugin_version();

/// The text `version` of the installed manifest; none when it cannot be read.
std::optional<std::string> installed_version(const std::filesystem::path& notes_dir);

}  // namespace qm::obsidian_plugin
