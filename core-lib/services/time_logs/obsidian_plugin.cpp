/*
 * Installs the embedded plug-in into a Notes folder and tells which version is there.
 * install_plugin checks every path before it writes anything, takes a copy of the settings, writes
 * the three files, puts the settings back and enables the plug-in last, so a failed write never
 * leads to a newly enabled plug-in. The embedded and the installed manifest go through the same
 * version reader, which makes their answers comparable.
 */
#include "services/time_logs/obsidian_plugin.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "codec/ordered_json.hpp"
#include "utils/atomic_write.hpp"
#include "utils/embedded_assets.hpp"
#include "utils/file_text.hpp"
#include "utils/path_guard.hpp"

namespace qm::obsidian_plugin {
namespace fs = std::filesystem;
namespace {

// The logger is fetched on the first call and the same one is given out afterwards.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("obsidian_plugin");
  return l;
}

// A name that is not among the embedded assets gives an empty text and no error.
std::string asset(std::string_view name) {
  return std::string(embedded_assets::find(name).value_or(std::string_view{}));
}

// None for a text that is not a JSON object or whose version is not a string, so "version": 2
// counts as no version.
std::optional<std::string> version_of(std::string_view manifest) {
  auto parsed = codec::parse_ordered_json(manifest);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("version");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status write_plugin_file(const fs::path& path, const std::string& text) {
  return with_context(atomic_write::write_file_atomic(path, text),
                      fmt::format("write {}", path.string()));
}

// Adds the plug-in to Obsidian's list of enabled community plug-ins.
Status enable_plugin(const fs::path& notes_dir) {
  const fs::path list_path = notes_dir / ".obsidian" / "community-plugins.json";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  auto text = file_text::read_all(list_path);
  // A missing list is normal and starts as an empty one. Any other read error has to stop here,
  // because going on would replace the person's list with one that holds only this plug-in.
  if (!text && text.error() != std::errc::no_such_file_or_directory)
    return fail(Error(fmt::format("read {}", list_path.string()), text.error()));
  if (text) {
    auto parsed = codec::parse_ordered_json(*text);
    // The parse result is tested first, since the later conditions look into it. An empty list
    // passes.
    bool strings =
        parsed && parsed->is_array() &&
        std::all_of(parsed->begin(), parsed->end(), [](const auto& e) { return e.is_string(); });
    if (!strings) {
      logger()->warn(
          "{} is not a list of plug-in ids; leaving it as it is, so the plug-in is not enabled",
          list_path.string());
      // This counts as success, so the installation still completes.
      return {};
    }
    list = std::move(*parsed);
  }
  // An id already in the list means no write at all, so a repeated installation adds no duplicate.
  if (std::find(list.begin(), list.end(), nlohmann::ordered_json(kPluginId)) != list.end())
    return {};
  // The new id goes to the end and the others keep their order: ["a", "b"] becomes ["a", "b",
  // "quillmere-ai"].
  list.push_back(std::string(kPluginId));
  return write_plugin_file(list_path, codec::write_ordered_json(list, codec::JsonStyle::Pretty));
}

}  // namespace

fs::path plugin_dir(const fs::path& notes_dir) {
  return notes_dir / ".obsidian" / "plugins" / kPluginId;
}

std::string manifest_text() {
  return asset("obsidian/manifest.json");
}

// The parser script is an asset of its own and is put in at each call, so the size that
// install_plugin adds up includes it.
std::string main_js_text() {
  return file_text::replace_all(asset("obsidian/main.js"), kParserMarker,
                                asset("time_log_parser.js"));
}

std::string styles_text() {
  return asset("obsidian/styles.css");
}

Result<InstallReport> install_plugin(const fs::path& notes_dir) {
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined is refused like a missing folder
  // and does not throw.
  if (!fs::is_directory(notes_dir, ec))
    return fail(
        "Notes folder does not exist at {}. Set up the data folder first (Settings → Migrations).",
        notes_dir.string());
  InstallReport report;
  report.plugin_dir = plugin_dir(notes_dir);
  // Nothing is read or written through a link that leads out of the Notes
  // folder (".obsidian" made a link to a folder elsewhere, say).
  for (const fs::path& target :
       {report.plugin_dir, report.plugin_dir / "manifest.json", report.plugin_dir / "main.js",
        report.plugin_dir / "styles.css", report.plugin_dir / "data.json",
        notes_dir / ".obsidian" / "community-plugins.json"})
    if (!path_guard::resolve_within(target, notes_dir))
      return fail("{} leads out of the Notes folder through a link; the plug-in was not installed",
                  target.string());
  // This has to be asked before the files are written, because afterwards the manifest is there in
  // either case.
  report.freshly_installed = file_text::is_missing(report.plugin_dir / "manifest.json");

  const fs::path data_json = report.plugin_dir / "data.json";
  std::optional<std::string> kept_settings;
  // A data.json that cannot be read does not stop the installation. It is not written to, and
  // preserved_user_settings stays false.
  if (auto bytes = file_text::read_all(data_json)) kept_settings = std::move(*bytes);

  // A folder that exists already is no error, which is the usual case for an update.
  fs::create_directories(report.plugin_dir, ec);
  if (ec) return fail(Error(fmt::format("create plugin dir {}", report.plugin_dir.string()), ec));
  for (auto [name, text] :
       {std::pair{"manifest.json", manifest_text()}, std::pair{"main.js", main_js_text()},
        std::pair{"styles.css", styles_text()}}) {
    // The first failed write ends the installation, and files written before it stay in place.
    QM_TRY(write_plugin_file(report.plugin_dir / name, text));
    report.bytes_written += text.size();
  }
  if (kept_settings) {
    // The plug-in's own settings survive an update byte for byte.
    QM_TRY_CTX(atomic_write::write_file_atomic_if_changed(data_json, *kept_settings),
               "restore user data.json at {}", data_json.string());
    report.preserved_user_settings = true;
  }
  QM_TRY_CTX(enable_plugin(notes_dir), "update community-plugins.json");
  logger()->info("obsidian plugin installed: dir={} bytes={} fresh={} preserved_settings={}",
                 report.plugin_dir.string(), report.bytes_written, report.freshly_installed,
                 report.preserved_user_settings);
  return report;
}

// The style sheet and the settings are not asked for, so a folder without them still counts as
// installed.
bool plugin_installed(const fs::path& notes_dir) {
  const fs::path dir = plugin_dir(notes_dir);
  return !file_text::is_missing(dir / "manifest.json") && !file_text::is_missing(dir / "main.js");
}

std::optional<std::string> plugin_version() {
  return version_of(manifest_text());
}

std::optional<std::string> installed_version(const fs::path& notes_dir) {
  auto text = file_text::read_all(plugin_dir(notes_dir) / "manifest.json");
  if (!text) return std::nullopt;
  return version_of(*text);
}

}  // namespace qm::obsidian_plugin
