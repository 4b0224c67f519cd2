#pragma once
// The index as agents read it, from a process of their own (the MCP tools):
// one read-only connection per call, statements run with a row cap, rows
// written as pretty JSON objects with their members in byte order.
//
// Agent SQL runs on these connections, so a connection is locked down beyond
// read-only: one statement per text (anything after it is refused), no
// parameters, no ATTACH, no extension loading, only reading statements
// authorised, and a five-second deadline after which a statement is
// interrupted. Before it reaches a connection an agent's text passes the
// keyword screen, and a query built from filters binds every text it is given.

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

namespace qm::agent_sql {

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

/// One guarded read-only connection to registry_index.sqlite (closed on
/// destruction).
class GuardedConnection;
struct GuardedConnectionDeleter {
  void operator()(GuardedConnection* connection) const;
};
using GuardedConnectionPtr = std::unique_ptr<GuardedConnection, GuardedConnectionDeleter>;

/// Opens the index read-only with a 5 s busy time-out. Errors: "SQLite index
/// not found at {}. Run the app first to build the index.", "Failed to open
/// SQLite: {}".
Result<GuardedConnectionPtr> open_guarded(const std::filesystem::path& path);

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
std::expected<RowBatch, QueryError> read_rows(GuardedConnection& connection, std::string_view sql,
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
Result<QueryRows> run_query_json(GuardedConnection& connection, std::string_view sql,
                                 std::uint32_t limit, std::span<const std::string> texts = {});

/// One of our own statements with " LIMIT {limit + 1}" appended, so that
/// the planner knows how few rows are wanted (a text from outside never gets
/// this: its rows are capped while they are read).
std::string with_row_limit(std::string_view sql, std::uint32_t limit);

/// A JSON array written with two blanks per level, UTF-8 kept, no final
/// line break.
std::string to_pretty_json(const nlohmann::json& values);

/// The keyword screen, the first gate for an agent's text: none when the text
/// may run, else the refusal ("Only SELECT queries are allowed. Found: {}",
/// "Query must start with SELECT or WITH").
std::optional<std::string> screen(std::string_view query);

/// What the asset query tool is asked: the agent's own SELECT (`query`) or
/// the structured filters a statement is built from (ignored when `query` is
/// given), the row cap (default 100) and an optional GPS radius (metres,
/// default 500) that both forms are filtered by.
struct AssetQuery {
  std::optional<std::string> query;
  std::optional<std::uint32_t> limit;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> radius_meters;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> person;
  std::optional<std::string> caption_contains;
  std::optional<std::string> item_type;
  std::optional<std::string> identity_id;
  std::optional<bool> has_location;
  std::optional<std::string> device_make;
  std::optional<std::string> device_model;
};

/// The rows found as pretty JSON, and the note a cut answer ends with (more
/// rows match, or the answer reached kAnswerByteLimit).
struct AssetRows {
  std::string rows_text;
  std::optional<std::string> note;
};

/// Why an asset query gave no rows: the query was refused or failed (the
/// screen, no filters, SQLite's error), or the index could not be opened.
enum class AssetQueryFailure : std::uint8_t { Refused, IndexUnavailable };
struct AssetQueryError {
  AssetQueryFailure failure;
  std::string message;
};

/// Runs an asset query on a guarded connection to `index_file`.
std::expected<AssetRows, AssetQueryError> query_assets(const std::filesystem::path& index_file,
                                                       const AssetQuery& query);

}  // namespace qm::agent_sql
