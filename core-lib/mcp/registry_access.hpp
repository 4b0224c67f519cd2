#pragma once
// How the archive tools read the registry index: one read-only connection per
// call, statements run with a row cap, rows written as pretty JSON objects
// with their members in byte order.
//
// Agent SQL runs here too, so a connection is locked down beyond read-only:
// one statement per text (anything after it is refused), no parameters, no
// ATTACH, no extension loading, only reading statements authorised, and a
// five-second deadline after which a statement is interrupted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qm::registry_access {

/// How long one statement may run before it is interrupted.
inline constexpr int kStatementDeadlineMs = 5000;
/// The longest text or blob a statement may make (SQLite's length limit): one
/// function call that builds a huge value fails at once instead of running
/// on past the deadline, which is checked only between steps.
inline constexpr int kValueByteLimit = 4 * 1024 * 1024;
/// The bytes of column values an answer holds; rows past it are left out
/// with a note.
inline constexpr std::size_t kAnswerByteLimit = 2 * 1024 * 1024;
/// The page cache of one agent connection, in KiB.
inline constexpr int kCacheKiB = 8 * 1024;

/// One read-only connection to registry_index.sqlite (closed on destruction).
class IndexConnection;
struct IndexConnectionDeleter {
  void operator()(IndexConnection* connection) const;
};
using IndexConnectionPtr = std::unique_ptr<IndexConnection, IndexConnectionDeleter>;

/// Opens the index read-only with a 5 s busy time-out. Errors: "SQLite index
/// not found at {}. Run the app first to build the index.", "Failed to open
/// SQLite: {}".
Result<IndexConnectionPtr> open_registry_index(const std::filesystem::path& path);

/// Why a statement gave no rows.
enum class QueryFailure : std::uint8_t { Prepare, Parameters, Step };

struct QueryError {
  QueryFailure failure;
  std::string message;  // SQLite's (or our guard's) text, without prefix
};

/// Rows read from one statement: at most `max_rows` of them; `more` when a
/// further row was there.
struct RowBatch {
  std::vector<std::string> columns;
  std::vector<nlohmann::json> rows;
  bool more = false;
  bool cut_at_bytes = false;  // rows left out for kAnswerByteLimit
};

/// What read_rows does when a step fails after some rows.
enum class OnStepError : std::uint8_t { Fail, KeepRowsRead };

/// Runs one statement and reads up to max_rows rows (plus one to learn
/// whether more match). `texts` are bound as the statement's parameters in
/// order; a statement with any other number of parameters is refused.
std::expected<RowBatch, QueryError> read_rows(IndexConnection& connection, std::string_view sql,
                                              std::uint64_t max_rows,
                                              std::span<const std::string> texts = {},
                                              OnStepError on_step_error = OnStepError::Fail);

/// Rows as pretty JSON text plus the truncated flag.
struct QueryRows {
  std::string rows_text;
  bool truncated = false;
  bool cut_at_bytes = false;
};

/// The note an answer cut at kAnswerByteLimit carries.
std::string answer_cut_note();

/// Runs one statement with the row cap `limit`; errors: "SQL error: {}",
/// "Query execution error: {}", "Row read error: {}".
Result<QueryRows> run_query_json(IndexConnection& connection, std::string_view sql,
                                 std::uint32_t limit, std::span<const std::string> texts = {});

/// One of our own statements with " LIMIT {limit + 1}" appended, so that
/// the planner knows how few rows are wanted (a text from outside never gets
/// this: its rows are capped while they are read).
std::string with_row_limit(std::string_view sql, std::uint32_t limit);

/// A JSON array written with two blanks per level, UTF-8 kept, no final
/// line break.
std::string to_pretty_json(const nlohmann::json& values);

/// One row of an entity listing, as read by position.
struct EntityRow {
  std::optional<std::string> name;
  std::optional<std::string> slug;
  std::optional<std::string> date_start;
  std::optional<std::string> date_end;
  std::optional<std::int64_t> asset_count;
  std::optional<std::string> confidence;
};

/// "{name} ({slug}) — {count} photos, {dates} [{confidence}]"; none when the
/// name, slug or count is missing.
std::optional<std::string> format_entity_line(const EntityRow& row);

}  // namespace qm::registry_access
