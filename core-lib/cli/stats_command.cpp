/*
 * Reads the registry index and writes its counts and yearly progress, either as aligned text or as
 * one JSON document. Both forms are filled from the same counts, bands and total, gathered before
 * the first byte is written, so a failed query leaves the output empty. The percentages in both
 * come from percent_complete.
 */
#include "cli/stats_command.hpp"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "utils/config_service.hpp"

namespace qm::stats_command {
namespace fs = std::filesystem;

// 2 of 3 is 66.67 and gives 67. Rounding also means that 999 of 1000 gives 100, so 100 does not
// prove a band finished. A processed count above the total is not capped.
double percent_complete(std::int64_t processed, std::int64_t total) {
  if (total <= 0) return 0.0;
  return std::round(static_cast<double>(processed) / static_cast<double>(total) * 100.0);
}

Status run(const StatsArgs& args, std::ostream& out) {
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  const fs::path registry = app_config::registry_dir(config);
  std::error_code ec;
  (void)fs::status(registry, ec);
  // Checked before the index is opened, so that a wrong folder is reported by its path and not as
  // an index failure.
  if (ec || !fs::exists(registry)) return fail("Registry path not found: {}", registry.string());
  auto index = QM_TRY_CTX(registry::open_default(registry), "Failed to open registry index");
  auto counts = QM_TRY_CTX(registry::stats(index), "Failed to get counts");
  auto bands = QM_TRY_CTX(registry::year_bands(index, std::nullopt), "Failed to get year bands");
  // Summed here from the four kinds; time entries count as well as media.
  const auto total = counts.photos + counts.videos + counts.voice_memos + counts.time_entries;
  const fs::path index_path = registry::default_index_path();

  if (args.json) {
    nlohmann::json years = nlohmann::json::array();
    for (const auto& b : bands)
      years.push_back({{"percent_complete", percent_complete(b.processed_assets, b.total_assets)},
                       {"processed_assets", b.processed_assets},
                       {"total_assets", b.total_assets},
                       {"total_photos", b.total_photos},
                       {"total_videos", b.total_videos},
                       {"total_voice_memos", b.total_voice_memos},
                       {"year", b.year}});
    // nlohmann::json keeps object keys sorted, so the order written here does not decide the
    // output. Paths need not be valid UTF-8 but JSON text must be, hence the lossy conversion.
    nlohmann::json document{{"counts",
                             {{"photos", counts.photos},
                              {"time_entries", counts.time_entries},
                              {"total", total},
                              {"videos", counts.videos},
                              {"voice_memos", counts.voice_memos}}},
                            {"index_path", unicode::path_to_utf8_lossy(index_path)},
                            {"registry_path", unicode::path_to_utf8_lossy(registry)},
                            {"year_bands", std::move(years)}};
    out << codec::write_json_value(document, codec::JsonStyle::Pretty) << "\n";
    return {};
  }
  out << "Registry Index Statistics\n=========================\n";
  out << fmt::format("Registry path: {}\nIndex path: {}\n\n", registry.string(), index_path.string());
  out << fmt::format(
      "Item Counts:\n  Photos:      {}\n  Videos:      {}\n  Voice Memos: {}\n  Time Entries:{}\n"
      "  Total:       {}\n\n",
      counts.photos, counts.videos, counts.voice_memos, counts.time_entries, total);
  // The value is already whole when it reaches the format, which merely drops the decimals.
  // Without bands the heading stands alone.
  out << "Year Bands (Progress Through Time):\n";
  for (const auto& b : bands)
    out << fmt::format("  {}: {} / {} ({:.0f}%)\n", b.year, b.processed_assets, b.total_assets,
                       percent_complete(b.processed_assets, b.total_assets));
  return {};
}

}  // namespace qm::stats_command
