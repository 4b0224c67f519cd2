/*
 * Opens the index as a locked-down read-only SQLite connection and turns the rows of one statement
 * into JSON. open_registry_index sets limits, the screened printf, the authorizer and the deadline
 * check, in that order. read_rows then arms the deadline, prepares, binds and steps, and
 * run_query_json adds error prefixes and writes the rows as text. The SQLite callbacks and these
 * functions share one IndexConnection through a raw pointer, so it has to outlive its database
 * handle. Both handles are opened without a mutex, so one thread at a time may use a connection.
 */
#include "mcp/registry_access.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"

namespace qm::registry_access {

// The heap object whose address SQLite keeps as callback data for the deadline check and for
// printf; it must not move while db is open.
class IndexConnection {
 public:
  sqlite3* db = nullptr;
  // Stays at the clock's epoch until read_rows sets it, so a statement stepped on this connection
  // by any other way is stopped at its first deadline check.
  std::chrono::steady_clock::time_point deadline{};
  // Set by check_deadline and cleared by read_rows; it lets step_message tell a deadline stop from
  // other step errors.
  bool timed_out = false;
  // The built-in printf, on a connection of its own, behind our screen of
  // its widths (see bounded_printf); statements by argument count.
  sqlite3* formatter = nullptr;
  // Statements belong to the formatter handle and are kept until the connection is destroyed, one
  // for each argument count used.
  std::map<std::pair<std::string, int>, sqlite3_stmt*> format_statements;
};

// The main handle goes first, while the object its callbacks point to is still there. The cached
// statements are finalized before their own handle is closed, and the object is freed last.
// Closing a null handle does nothing, so a connection whose opening stopped halfway can be passed
// here too.
void IndexConnectionDeleter::operator()(IndexConnection* connection) const {
  if (connection == nullptr) return;
  sqlite3_close_v2(connection->db);
  for (auto& [key, stmt] : connection->format_statements)
    sqlite3_finalize(stmt);
  sqlite3_close_v2(connection->formatter);
  delete connection;
}

namespace {

// Read-only pragmas: those that describe the schema, and the one the
// full-text module reads. Every other pragma is refused.
constexpr std::string_view kReadablePragmas[] = {"table_info",  "table_xinfo", "index_list",
                                                 "index_info",  "index_xinfo", "foreign_key_list",
                                                 "data_version"};

// Runs while SQL is compiled, so a refusal surfaces in read_rows as a Prepare failure before any
// row is read. Actions not listed fall to the default and are denied, so a new kind of statement
// has to be allowed here explicitly.
int authorize(void*, int action, const char* arg1, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_UPDATE:
      // The full-text module's connect step reads the schema table through
      // an update check; the connection is read-only and defensive, so no
      // write to it can happen either way.
      return arg1 != nullptr && std::string_view(arg1) == "sqlite_master" ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
      for (auto name : kReadablePragmas)
        if (arg1 != nullptr && sqlite3_stricmp(arg1, std::string(name).c_str()) == 0)
          return SQLITE_OK;
      return SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// A non-zero return makes SQLite interrupt the running statement, which then fails its step.
int check_deadline(void* data) {
  auto* connection = static_cast<IndexConnection*>(data);
  if (std::chrono::steady_clock::now() < connection->deadline) return 0;
  connection->timed_out = true;
  return 1;
}

// printf and format write a field's width or precision in one loop that
// neither the deadline nor the length limit stops (a width of 900,000,000
// takes many seconds to come to nothing). Widths beyond the length limit,
// written in the format or passed for a '*', are refused before the call.
bool has_width_beyond_limit(sqlite3_value** argv, int argc) {
  const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (format == nullptr) return false;
  // Digit runs are judged wherever they stand, not only after a percent sign: 'id 5000000' is
  // refused because 5000000 exceeds 4194304, while '%200d' passes.
  std::string_view text(format);
  std::uint64_t run = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      run = std::min<std::uint64_t>(run * 10 + static_cast<std::uint64_t>(c - '0'),
                                    std::uint64_t{1} << 40);
      if (run > static_cast<std::uint64_t>(kValueByteLimit)) return true;
    } else {
      run = 0;
    }
  }
  if (text.find('*') == std::string_view::npos) return false;
  // Which argument a star takes is not worked out, so with a star in the format each argument
  // after it is checked as an integer. The negative bound is needed because a negative width means
  // left-justified with the same size.
  for (int i = 1; i < argc; ++i) {
    const sqlite3_int64 v = sqlite3_value_int64(argv[i]);
    if (v > kValueByteLimit || v < -kValueByteLimit) return true;
  }
  return false;
}

// Serves both printf and format by running the built-in printf on the formatter handle, where it
// has not been replaced; on the main handle the call would come back here.
void bounded_printf(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1) return;
  if (has_width_beyond_limit(argv, argc)) {
    sqlite3_result_error_toobig(context);
    return;
  }
  auto* connection = static_cast<IndexConnection*>(sqlite3_user_data(context));
  const std::string name = "printf";
  // A reference into the map, so the prepare below stores the statement directly in the cache.
  // After a failed prepare it stays null and the next call tries again.
  sqlite3_stmt*& stmt = connection->format_statements[{name, argc}];
  if (stmt == nullptr) {
    // For three arguments the text is SELECT printf(?1,?2,?3).
    std::string sql = "SELECT printf(";
    for (int i = 1; i <= argc; ++i)
      sql += fmt::format("{}?{}", i > 1 ? "," : "", i);
    sql += ")";
    if (sqlite3_prepare_v2(connection->formatter, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_result_error(context, sqlite3_errmsg(connection->formatter), -1);
      return;
    }
  }
  // A statement must be reset before new values can be bound to it.
  sqlite3_reset(stmt);
  for (int i = 0; i < argc; ++i)
    sqlite3_bind_value(stmt, i + 1, argv[i]);
  if (sqlite3_step(stmt) == SQLITE_ROW)
    sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
  else
    sqlite3_result_error(context, sqlite3_errmsg(connection->formatter), -1);
  // The result was copied into the context above, so the statement can be reset and left ready for
  // the next call.
  sqlite3_reset(stmt);
}

// The formatter connection and the screened printf and format.
bool install_bounded_printf(IndexConnection& connection) {
  if (sqlite3_open_v2(":memory:", &connection.formatter, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return false;
  // Limits belong to a handle, so the main connection's length limit has to be set again here.
  sqlite3_limit(connection.formatter, SQLITE_LIMIT_LENGTH, kValueByteLimit);
  // Registering under a built-in's name and any argument count replaces it on this connection
  // only.
  for (const char* name : {"printf", "format"})
    if (sqlite3_create_function(connection.db, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                &connection, bounded_printf, nullptr, nullptr) != SQLITE_OK)
      return false;
  return true;
}

// Values JSON cannot carry become null: infinities, text that is not valid UTF-8, and blobs.
nlohmann::json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, i);
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, since fetching may convert the value and change
      // its length.
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      std::string_view text(bytes ? bytes : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      if (!unicode::is_valid_utf8(text)) return nullptr;
      return std::string(text);
    }
    default:  // NULL and BLOB
      return nullptr;
  }
}

// Finalizes on every return path of read_rows; finalizing a null statement does nothing.
struct StatementOwner {
  sqlite3_stmt* stmt = nullptr;
  ~StatementOwner() { sqlite3_finalize(stmt); }
};

std::string step_message(IndexConnection& connection) {
  if (connection.timed_out)
    return fmt::format("the query ran longer than {} seconds and was stopped",
                       kStatementDeadlineMs / 1000);
  return sqlite3_errmsg(connection.db);
}

}  // namespace

Result<IndexConnectionPtr> open_registry_index(const std::filesystem::path& path) {
  // The error-code overloads turn a path that cannot be examined into the same not-found error
  // instead of an exception.
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec))
    return fail("SQLite index not found at {}. Run the app first to build the index.",
                path.string());
  IndexConnectionPtr connection(new IndexConnection);
  int rc = sqlite3_open_v2(path.c_str(), &connection->db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it holds the better message;
    // without one only the code's text is left. The owner closes the handle either way.
    std::string message = connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc);
    return fail("Failed to open SQLite: {}", message);
  }
  sqlite3* db = connection->db;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // With no attached databases allowed, ATTACH fails by this limit as well as by the authorizer.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kValueByteLimit);
  // Before the authorizer, which refuses every pragma of agent SQL.
  const std::string cache = fmt::format("PRAGMA cache_size = -{}; PRAGMA temp_store = FILE;", kCacheKiB);
  // The result is ignored: these settings only tune memory use, and the index can be read without
  // them.
  sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr);
  if (!install_bounded_printf(*connection))
    return std::unexpected(fmt::format("Failed to open SQLite: {}", sqlite3_errmsg(db)));
  sqlite3_set_authorizer(db, authorize, nullptr);
  // The check runs about once per 1000 virtual machine instructions, so a single long function
  // call is not interrupted partway.
  sqlite3_progress_handler(db, 1000, check_deadline, connection.get());
  return connection;
}

// The row cap, byte cap and deadline apply to each call afresh. Reaching a cap is a success with
// `more` set, not an error.
std::expected<RowBatch, QueryError> read_rows(IndexConnection& connection, std::string_view sql,
                                              std::uint64_t max_rows,
                                              std::span<const std::string> texts,
                                              OnStepError on_step_error) {
  StatementOwner owner;
  const char* tail = nullptr;
  connection.timed_out = false;
  connection.deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatementDeadlineMs);
  int rc = sqlite3_prepare_v2(connection.db, sql.data(), static_cast<int>(sql.size()), &owner.stmt,
                              &tail);
  if (rc != SQLITE_OK)
    return std::unexpected(QueryError{QueryFailure::Prepare, sqlite3_errmsg(connection.db)});
  // Blank or comment-only text prepares without error but yields no statement.
  if (owner.stmt == nullptr)
    return std::unexpected(QueryError{QueryFailure::Prepare, "the text holds no statement"});
  // Only one statement per text: whatever follows may be white space,
  // semicolons and comments, nothing that prepares.
  const char* end = sql.data() + sql.size();
  // Compiles the rest piece by piece without running it. For 'SELECT 1; -- x' the remainder gives
  // no statement and passes; for 'SELECT 1; SELECT 2' it gives one and is refused. A remainder
  // that fails to compile is refused with the same message.
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* next = nullptr;
    const char* next_tail = nullptr;
    rc = sqlite3_prepare_v2(connection.db, tail, static_cast<int>(end - tail), &next, &next_tail);
    if (next != nullptr) {
      sqlite3_finalize(next);
      return std::unexpected(QueryError{
          QueryFailure::Prepare, "only one statement may be run; text follows the first one"});
    }
    if (rc != SQLITE_OK)
      return std::unexpected(QueryError{
          QueryFailure::Prepare, "only one statement may be run; text follows the first one"});
    // Without progress the loop would never end.
    if (next_tail == tail) break;
    tail = next_tail;
  }
  int parameters = sqlite3_bind_parameter_count(owner.stmt);
  if (static_cast<std::size_t>(parameters) != texts.size())
    return std::unexpected(
        QueryError{QueryFailure::Parameters,
                   fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                               texts.size(), parameters)});
  // SQLite numbers parameters from 1. The texts are bound without a copy, so they must stay
  // unchanged until the statement is finalized when this function returns.
  for (std::size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(owner.stmt, static_cast<int>(i + 1), texts[i].data(),
                      static_cast<int>(texts[i].size()), SQLITE_STATIC);

  RowBatch batch;
  int count = sqlite3_column_count(owner.stmt);
  batch.columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(owner.stmt, i);
    batch.columns.emplace_back(name ? name : "");
  }
  std::size_t answer_bytes = 0;
  while (true) {
    rc = sqlite3_step(owner.stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // Covers a stop at the deadline too: the rows gathered so far are returned, and `more` stays
      // false.
      if (on_step_error == OnStepError::KeepRowsRead) break;
      return std::unexpected(QueryError{QueryFailure::Step, step_message(connection)});
    }
    // Tested after the step, so a further row is known to exist. With max_rows 50 and 51 matches,
    // the 51st step sets `more` and its row is dropped; with exactly 50 the statement ends first.
    if (batch.rows.size() >= max_rows) {
      batch.more = true;
      break;
    }
    // Column names count for every row because each JSON object repeats them: a text 'abc' in
    // column 'name' costs 7 bytes.
    std::size_t row_bytes = 0;
    for (int i = 0; i < count; ++i)
      row_bytes += static_cast<std::size_t>(sqlite3_column_bytes(owner.stmt, i)) +
                   batch.columns[static_cast<std::size_t>(i)].size();
    // Rows are kept whole or left out. A first row holding a 3 MB text is within the value limit
    // but over the 2 MB answer limit, so the batch comes back empty with both flags set.
    if (answer_bytes + row_bytes > kAnswerByteLimit) {
      batch.more = true;
      batch.cut_at_bytes = true;
      break;
    }
    answer_bytes += row_bytes;
    nlohmann::json row = nlohmann::json::object();
    // Columns sharing a name share one member, and the last of them wins; give them aliases to
    // keep both.
    for (int i = 0; i < count; ++i)
      row[batch.columns[static_cast<std::size_t>(i)]] = column_value(owner.stmt, i);
    batch.rows.push_back(std::move(row));
  }
  return batch;
}

Result<QueryRows> run_query_json(IndexConnection& connection, std::string_view sql,
                                 std::uint32_t limit, std::span<const std::string> texts) {
  auto batch = read_rows(connection, sql, limit, texts);
  if (!batch) {
    switch (batch.error().failure) {
      case QueryFailure::Prepare:
        return fail("SQL error: " + batch.error().message);
      case QueryFailure::Parameters:
        return fail("Query execution error: " + batch.error().message);
      case QueryFailure::Step:
        return fail("Row read error: " + batch.error().message);
    }
  }
  // Starts as an array so that a query without matches is written as an empty list, not as null.
  nlohmann::json rows = nlohmann::json::array();
  for (auto& row : batch->rows)
    rows.push_back(std::move(row));
  return QueryRows{to_pretty_json(rows), batch->more, batch->cut_at_bytes};
}

std::string answer_cut_note() {
  return fmt::format(
      "The answer was cut at {} MB of values: fewer rows are shown than match. Select fewer or shorter columns (for example substr(transcription, 1, 500)), or page with LIMIT and OFFSET.",
      kAnswerByteLimit / (1024 * 1024));
}

// The extra row is what lets read_rows report that more match: limit 50 gives LIMIT 51. Widening
// before the addition keeps 4294967295 from wrapping to 0. The clause is simply appended, so the
// statement must not end in a semicolon or carry a LIMIT of its own.
std::string with_row_limit(std::string_view sql, std::uint32_t limit) {
  return fmt::format("{} LIMIT {}", sql, static_cast<std::uint64_t>(limit) + 1);
}

std::string to_pretty_json(const nlohmann::json& values) {
  return codec::write_json_value(values, codec::JsonStyle::Pretty);
}

std::optional<std::string> format_entity_line(const EntityRow& row) {
  if (!row.name || !row.slug || !row.asset_count) return std::nullopt;
  std::string dates;
  // An end date without a start date is not shown. A start of 2020-01-01 with no end reads as
  // running to the present.
  if (!row.date_start)
    dates = "unknown dates";
  else if (!row.date_end)
    dates = fmt::format("{} \u2013 present", *row.date_start);
  else
    dates = fmt::format("{} \u2013 {}", *row.date_start, *row.date_end);
  return fmt::format("{} ({}) \u2014 {} photos, {} [{}]", *row.name, *row.slug, *row.asset_count,
                     dates, row.confidence.value_or("unknown"));
}

}  // namespace qm::registry_access
