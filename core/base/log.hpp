#pragma once
// One logger per module, all writing to stderr, and to a log file as well
// once one is added (the daemon's own, rotated by size). The default level is
// info; the HTTP and TLS libraries' loggers start at warn. QM_LOG overrides
// with spdlog's level syntax ("debug", "info,registry=trace").

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/error.hpp"

namespace qm::log {

/// A parsed QM_LOG value: a default level and per-logger levels.
struct LevelSpec {
  std::optional<spdlog::level::level_enum> default_level;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> per_logger;
};

/// Parses "level" and "name=level" items joined by commas. Answers nothing for
/// a value that does not parse (the whole value is then ignored).
std::optional<LevelSpec> parse_level_spec(std::string_view text);

/// Reads QM_LOG once and applies it to every logger, existing and future. A
/// value that does not parse is warned about (logger "log") and the
/// defaults apply.
void init();

/// The logger of a module; created on first use with the configured level.
/// Control characters in a message are escaped (debug_text::escape_controls).
std::shared_ptr<spdlog::logger> get(const std::string& module);

/// The level a logger of this name gets under the current settings.
spdlog::level::level_enum level_for(std::string_view module);

/// What add_file_sink did.
enum class FileSink {
  Added,
  /// Standard error already is that file (a daemon started with its output
  /// on its log): the lines are written there once, not twice.
  StderrIsTheFile,
};

/// Writes every logger's lines, existing and future, to `file` as well
/// (its folder made when missing): when it grows past `max_bytes` it becomes
/// "<stem>.1<ext>", the older ones move up and at most `kept_files` of them
/// are kept. Error "Could not open the log file {}: {}".
Result<FileSink> add_file_sink(const std::filesystem::path& file, std::size_t max_bytes,
                               std::size_t kept_files);

}  // namespace qm::log
