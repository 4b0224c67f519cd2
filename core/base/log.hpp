#pragma once
// One logger per module, all writing to stderr. The default level is info;
// the HTTP and TLS libraries' loggers start at warn. QM_LOG overrides with
// spdlog's level syntax ("debug", "info,registry=trace").

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace qm::log {

/// A parsed QM_LOG value: a default level and per-logger levels.
struct LevelSpec {
  std::optional<spdlog::level::level_enum> default_level;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> per_logger;
};

/// Parses "level" and "name=level" items joined by commas. Answers nothing for
/// a value that does not parse (the whole value is then ignored).
std::optional<LevelSpec> parse_level_spec(std::string_view text);

/// Reads QM_LOG once and applies it to every logger, existing and future.
void init();

/// The logger of a module; created on first use with the configured level.
/// Control characters in a message are escaped (debug_text::escape_controls).
std::shared_ptr<spdlog::logger> get(const std::string& module);

/// The level a logger of this name gets under the current settings.
spdlog::level::level_enum level_for(std::string_view module);

}  // namespace qm::log
