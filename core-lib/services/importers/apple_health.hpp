#pragma once
// The health export importer: an exported health archive (a ZIP holding
// "export.xml") or the "export.xml" itself becomes one HealthDay per local
// date, then breadcrumb lines and a 5-minute table per day, under the kind
// folder "health". The XML is streamed from the archive straight into the
// parser with one buffer: no copy on disk, and memory holds only the small
// per-day tables. Devices that record the same minutes are reconciled: sums
// take the largest source per slot, sleep intervals merge.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "services/importers/health_day.hpp"
#include "services/importers/importers.hpp"

namespace qm::apple_health {

/// "2024-01-15 08:30:00 +0100" -> (local date, UTC seconds, "+0100").
std::optional<std::tuple<std::string, std::int64_t, std::string>> parse_time(std::string_view text);
/// Factor to metres, minutes or milligrams of a unit ("km", "mi", "s", "g", ...).
double unit_factor(std::string_view unit);
/// (local date, slot minute) of an instant in an offset text.
std::pair<std::string, std::int64_t> slot_of(std::int64_t unix_seconds, std::string_view tz);

/// Reads the export into days, in date order. Errors: "Failed to open zip:
/// {}", "Failed to read zip: {}", "export.xml not found in zip archive",
/// "Failed to extract: {}", "Failed to open XML: {}". Damaged XML only stops
/// the reading (with a warning): the days read before it are kept.
Result<std::vector<health_day::HealthDay>> parse_export(const std::filesystem::path& path);

/// The same, each day handed to `visit` in date order and let go after it, so
/// that only the working tables stay in memory.
Status for_each_day(const std::filesystem::path& path,
                    const std::function<void(health_day::HealthDay)>& visit);

/// Imports an "AppleHealthExport" source; replaces what it held. Error:
/// "Apple Health export not found: {}", the reader's and the writer's.
Result<std::uint64_t> import(const BreadcrumbSource& source,
                             const BreadcrumbAppleHealthExport& settings,
                             const importers::Folders& folders);

}  // namespace qm::apple_health
