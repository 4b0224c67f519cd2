#pragma once
// The machine's general settings as the Sessions screen shows and changes
// them: single top-level keys of the vault's config.json (which the daemon
// reads and writes too), read as an untyped object and written back with
// every other key kept; the local model server's model list; and the one
// pull of a model into that server at a time, followed on a thread of its
// own and polled by the page.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qm::general_settings {

/// The configuration object; error "config.json could not be read" when the
/// file is missing or unreadable, is not JSON or not an object.
Result<nlohmann::json> read_config(const std::filesystem::path& vault);
/// A key's text when it holds a non-empty JSON string.
std::optional<std::string> config_text(const nlohmann::json& config, std::string_view key);
/// The ten feature switches: "features" as stored when it holds all ten,
/// else the defaults (from "selected_assets" and "time_rollups_enabled")
/// with every stored entry put over them.
nlohmann::json resolve_features(const nlohmann::json& config);
/// Replaces the given top-level keys, keeping every other one; the file is
/// written sorted and two-space indented, through a temporary file, under
/// config.json's lock. A missing config.json is created (with its folder,
/// inside an existing vault) from the configuration the daemon would start
/// from, the updates put over it. Errors: read_config's, "Config write
/// failed: {}".
Status write_config(const std::filesystem::path& vault, const nlohmann::json& updates);

/// The local model server's port: the daemon's ollama.port, else 21434.
std::uint16_t local_model_port();
/// The model names the local model server holds, sorted; none when it does
/// not answer within 2 s or answers something else.
std::optional<std::vector<std::string>> local_models(std::uint16_t port);

/// The settings view of the screen; the daemon's defaults while config.json
/// does not exist yet.
Result<nlohmann::ordered_json> settings_view(const std::filesystem::path& vault);

/// What a save wrote, and whether the photo-caption model changed.
struct Saved {
  std::vector<std::string> keys;
  bool vlm_changed = false;
};
/// Writes the fields of `values` that have the right type; anything but an
/// object saves nothing (the file is still rewritten).
Result<Saved> save(const std::filesystem::path& vault, const nlohmann::json& values);

/// Starts pulling `name` (trimmed) into the local model server at `port` on
/// a thread of its own. Errors: "no model name", "a pull is already running".
Status start_pull(std::string_view name, std::uint16_t port);
/// The current or last pull: {name, running, done, error, statuses}; null
/// before the first.
nlohmann::ordered_json pull_status();
/// Waits for the running pull's thread to end (tests, the end of the program).
void join_pull();

}  // namespace qm::general_settings
