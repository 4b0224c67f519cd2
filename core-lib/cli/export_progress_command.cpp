/*
 * Loads the timeline of a vault and writes it as one pretty-printed JSON document, reporting its
 * progress on the given stream. The folders come from the arguments or the configuration, and the
 * registry folder must exist before anything is loaded. An index opened here is optional and only
 * lent to the timeline service. Failures return as errors, and the closing success line is printed
 * only after the output is written.
 */
#include "cli/export_progress_command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "integrations/live_watcher.hpp"
#include "registry/index.hpp"
#include "services/life/timeline_service.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"

namespace qm::export_progress_command {
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("export_progress");
  return instance;
}

struct Folders {
  fs::path registry, notes;
};

// An explicit path wins, and the configuration is then not loaded at all. Otherwise a non-empty
// quillmere_path comes before vault_path, whose layout differs: for /v the registry is
// /v/life-assets and the notes folder is /v itself.
Result<Folders> folders(const ExportProgressArgs& args) {
  if (args.path) return Folders{*args.path / "Registry", *args.path / "Notes"};
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  if (!config.quillmere_path.empty())
    return Folders{fs::path(config.quillmere_path) / "Registry", fs::path(config.quillmere_path) / "Notes"};
  if (!config.vault_path.empty())
    return Folders{fs::path(config.vault_path) / "life-assets", fs::path(config.vault_path)};
  return fail("No Quillmere folder configured. Run the app first to set up.");
}

/// The assets list as a debug print shows it: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

}  // namespace

Status run(const ExportProgressArgs& args, std::ostream& err) {
  err << "Exporting Progress Through Time data...\n";
  err << fmt::format("Assets: {}\n", debug_list(args.assets));
  err << fmt::format("Output: {}\n", args.output.string());
  const Folders where = QM_TRY(folders(args));
  err << fmt::format("Registry: {}\nNotes: {}\n", where.registry.string(), where.notes.string());
  std::error_code ec;
  // The error_code form of status does not throw, so a path that cannot be examined ends in the
  // same message as a missing one. The notes folder is not checked here.
  if (!fs::exists(fs::status(where.registry, ec)))
    return fail("Registry path not found: {}", where.registry.string());

  // The command's own index; without one the timeline scans the notes.
  std::optional<RegistryIndex> index;
  if (auto opened = registry::open_default(where.registry))
    index = std::move(*opened);
  else
    logger()->warn("No registry index, reading the notes: {}", opened.error().display());
  // The sources may point into the local index, which therefore has to stay in place until the
  // timeline is loaded.
  timeline_service::TimelineSources sources{where.registry, where.notes, index ? &*index : nullptr,
                                            live_watcher::recordings_dir(live_watcher::make_watcher()),
                                            config_service::active_identity_id()};
  err << "Loading timeline data...\n";
  timeline_service::TimelineQuery query;
  query.include_photos = query.include_voice_memos = query.include_videos = query.include_time_entries = true;
  query.include_year_bands = query.include_hidden = true;
  // Only the word breadcrumbs in the assets list changes the query. The default list leaves
  // breadcrumbs out, while the kinds switched on above do not depend on the list.
  query.include_breadcrumbs = std::find(args.assets.begin(), args.assets.end(), "breadcrumbs") != args.assets.end();
  const auto data = timeline_service::get_timeline_data(sources, query);
  const auto& s = data.stats;
  err << "Timeline data loaded:\n";
  err << fmt::format("  - Items: {}\n  - Total count: {}\n  - Year bands: {}\n", data.items.size(), data.total_count,
                     s.year_bands.size());
  err << fmt::format("  - Photos: {} / {}\n  - Voice memos: {} / {}\n  - Videos: {} / {}\n", s.photos_processed,
                     s.photos_total, s.voice_memos_processed, s.voice_memos_total, s.videos_processed, s.videos_total);
  const std::string text = codec::to_json(data, codec::JsonStyle::Pretty);
  if (auto written = atomic_write::write_file_atomic(args.output, text); !written)
    return fail(written.error().context("Failed to write output file"));
  err << fmt::format("\nSuccess! Exported to: {}\n", args.output.string());
  return {};
}

}  // namespace qm::export_progress_command
