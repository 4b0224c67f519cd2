/*
 * Reads one time log, parses it in the given or local time zone and answers a text report with
 * daily sums and the entries as JSON. The path guard is passed before the file is opened, and the
 * text must be valid UTF-8 before the parser sees it.
 */
#include "mcp/tools_time_logs.hpp"

#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "services/time_logs/time_log_parser.hpp"
#include "services/agents/tool_path_guard.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"

namespace qm::tools_time_logs {

namespace fs = std::filesystem;

ToolOutcome parse_tslog(const McpServer&, ParseTslogParams p) {
  const std::string zone = p.timezone.value_or(local_zone::name());
  // The file is read on the agent's word, so it passes the tools' path guard.
  std::error_code ec;
  // A relative path is taken from the process's working directory. If that fails, the guard is
  // given the path as it was typed.
  const fs::path path = fs::absolute(p.file_path, ec);
  if (auto allowed = tool_path_guard::check_tool_path(unicode::path_to_utf8_lossy(ec ? fs::path(p.file_path) : path));
      !allowed)
    return tool_outcome::error_text(allowed.error().display());
  auto text = file_text::read_all(path);
  if (!text) return tool_outcome::internal_error(fmt::format("Failed to read file '{}': {}", p.file_path, text.error().message()));
  if (!unicode::is_valid_utf8(*text))
    return tool_outcome::internal_error(
        fmt::format("Failed to read file '{}': stream did not contain valid UTF-8", p.file_path));
  auto parser = time_log_parser::Parser::create();
  if (!parser) return tool_outcome::internal_error(fmt::format("Failed to init parser: {}", parser.error().display()));
  auto parsed = parser->parse(*text, zone);
  if (!parsed) return tool_outcome::internal_error(fmt::format("Parse failed: {}", parsed.error().display()));

  std::map<std::string, std::pair<double, double>> days;
  for (const auto& entry : parsed->entries) {
    // A new date starts at zero for both sums. Rounding is added up entry by entry: three entries
    // of 0.3 h, each rounded to 0.5, show 0.90h tracked and 1.50h rounded.
    auto& [hours, rounded] = days[entry.date];
    hours += entry.hours;
    rounded += entry.hours_rounded;
  }
  std::vector<std::string> lines;
  for (const auto& [date, sums] : days)
    lines.push_back(fmt::format("  {}: {:.2f}h tracked, {:.2f}h rounded", date, sums.first, sums.second));
  const auto& meta = parsed->metadata;
  // Errors the parser counted inside a log it could still parse are reported here as a number and
  // do not fail the call.
  return tool_outcome::text(fmt::format(
      "## Parse Result: {}\nStatus: {} | Entries: {} | Sessions: {} | Errors: {}\nTotal hours: {:.2f} (tracked) \nDate range: {} to {}\n\n### Per-Day Summary\n{}\n\n### Entries (JSON)\n```json\n{}\n```",
      p.file_path, parsed->status, parsed->entries.size(), meta.session_count, parsed->error_count, meta.total_hours,
      meta.oldest_timestamp.value_or("?"), meta.most_recent_timestamp.value_or("?"), fmt::join(lines, "\n"),
      codec::to_json(parsed->entries, codec::JsonStyle::Pretty)));
}

}  // namespace qm::tools_time_logs
