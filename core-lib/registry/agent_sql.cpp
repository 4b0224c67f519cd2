/*
 * Runs SELECT text from an agent, or a statement built from filters, against the SQLite index and
 * answers with rows as JSON. open_guarded sets up a read-only connection with an authorizer, a
 * deadline callback and size limits. read_rows prepares a single statement on it, binds the texts
 * and stops at the row or byte cap. query_assets ties these together: it screens or builds the
 * SQL, opens the index, then goes through run_query_json or, when a point is given, radius_query.
 * The deadline and its flag sit on the connection and are set anew by each read_rows call, so
 * statements must run one after another.
 */
#include "registry/agent_sql.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"

namespace qm::agent_sql {

// SQLite holds this object's address as callback data for the deadline check and for printf, so it
// must not move and must outlive `db`.
class GuardedConnection {
 public:
  sqlite3* db = nullptr;
  // read_rows sets this before it prepares. SQL run on `db` by another route is measured against
  // an old or default deadline.
  std::chrono::steady_clock::time_point deadline{};
  // Lets step_message tell a stopped query from any other failed step.
  bool timed_out = false;
  // The built-in printf, on a connection of its own, behind our screen of
  // its widths (see bounded_printf); statements by argument count.
  sqlite3* formatter = nullptr;
  // Prepared on `formatter` and kept for reuse, so they have to be finalized before that
  // connection is closed.
  std::map<std::pair<std::string, int>, sqlite3_stmt*> format_statements;
};

// Closes `db` first, since its callbacks point into this object, then finalizes the cached
// statements before closing the connection they belong to. Either handle may be null after a
// failed open; closing null does nothing.
void GuardedConnectionDeleter::operator()(GuardedConnection* connection) const {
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

// SQLite calls this while it prepares a statement, once for each action the statement would take,
// and a denial makes the prepare fail. It is an allow list: an action without a case here, such as
// an insert or an attach, falls to the default and is denied.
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

// The progress handler that open_guarded installs. A nonzero return interrupts the running
// statement, so its step fails; the flag is set first so that the failure can be reported as a
// timeout.
int check_deadline(void* data) {
  auto* connection = static_cast<GuardedConnection*>(data);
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
  // A NULL format has no widths to screen and is left to the built-in.
  if (format == nullptr) return false;
  std::string_view text(format);
  // Value of the digit run being read: `%120d` gives 1, 12, 120, and the next non-digit sets it
  // back to 0. Runs are not tied to a `%`, so a number above the limit in the plain text of the
  // format is refused too.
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
  // A `*` takes its width or precision from an argument. Which argument that is does not get
  // worked out, so with a `*` present each one after the format must lie within the limit. Both
  // signs count, because a negative width means left-justified with the same size.
  if (text.find('*') == std::string_view::npos) return false;
  for (int i = 1; i < argc; ++i) {
    const sqlite3_int64 v = sqlite3_value_int64(argv[i]);
    if (v > kValueByteLimit || v < -kValueByteLimit) return true;
  }
  return false;
}

// Serves both printf and format on the agent's connection. After the screen it runs the built-in
// on `formatter`, where the name is not overridden; running it on `db` would call this function
// again.
void bounded_printf(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1) return;
  if (has_width_beyond_limit(argv, argc)) {
    sqlite3_result_error_toobig(context);
    return;
  }
  auto* connection = static_cast<GuardedConnection*>(sqlite3_user_data(context));
  const std::string name = "printf";
  // A reference into the map, so the prepare below fills the cache entry directly. A failed
  // prepare leaves it null, and the next call with this argument count tries again.
  sqlite3_stmt*& stmt = connection->format_statements[{name, argc}];
  if (stmt == nullptr) {
    // For three arguments this builds `SELECT printf(?1,?2,?3)`.
    std::string sql = "SELECT printf(";
    for (int i = 1; i <= argc; ++i)
      sql += fmt::format("{}?{}", i > 1 ? "," : "", i);
    sql += ")";
    if (sqlite3_prepare_v2(connection->formatter, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_result_error(context, sqlite3_errmsg(connection->formatter), -1);
      return;
    }
  }
  // SQLite refuses to bind to a statement that is in the middle of a run, so it is reset before
  // the values are bound.
  sqlite3_reset(stmt);
  for (int i = 0; i < argc; ++i)
    sqlite3_bind_value(stmt, i + 1, argv[i]);
  if (sqlite3_step(stmt) == SQLITE_ROW)
    sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
  else
    sqlite3_result_error(context, sqlite3_errmsg(connection->formatter), -1);
  // The result has been copied into `context` by now. Resetting here ends the run, so the cached
  // statement does not stay open between calls.
  sqlite3_reset(stmt);
}

// The formatter connection and the screened printf and format.
bool install_bounded_printf(GuardedConnection& connection) {
  if (sqlite3_open_v2(":memory:", &connection.formatter, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return false;
  // The same value limit as on the main connection, so the length of a formatted text is bounded
  // here as well.
  sqlite3_limit(connection.formatter, SQLITE_LIMIT_LENGTH, kValueByteLimit);
  // Replaces both names on `db` for any number of arguments (-1), and passes the connection along
  // as the user data that bounded_printf reads back.
  for (const char* name : {"printf", "format"})
    if (sqlite3_create_function(connection.db, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                &connection, bounded_printf, nullptr, nullptr) != SQLITE_OK)
      return false;
  return true;
}

nlohmann::json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, i);
      // JSON has no infinity or NaN, so such a value is answered as null.
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The length is asked for after the text has been fetched, so it counts the UTF-8 bytes, and
      // a zero byte inside the value does not cut it short.
      std::string_view text(bytes ? bytes : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      // JSON text has to be valid UTF-8; a value that is not becomes null, and the rest of the row
      // is kept.
      if (!unicode::is_valid_utf8(text)) return nullptr;
      return std::string(text);
    }
    default:  // NULL and BLOB
      return nullptr;
  }
}

// Finalizes the statement on every way out of read_rows. Finalizing null does nothing, so a failed
// prepare needs no special case.
struct StatementOwner {
  sqlite3_stmt* stmt = nullptr;
  ~StatementOwner() { sqlite3_finalize(stmt); }
};

std::string step_message(GuardedConnection& connection) {
  if (connection.timed_out)
    return fmt::format("the query ran longer than {} seconds and was stopped",
                       kStatementDeadlineMs / 1000);
  return sqlite3_errmsg(connection.db);
}

}  // namespace

Result<GuardedConnectionPtr> open_guarded(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec))
    return fail("SQLite index not found at {}. Run the app first to build the index.",
                path.string());
  // Owned from here on, so each early return below closes whatever has been opened.
  GuardedConnectionPtr connection(new GuardedConnection);
  int rc = sqlite3_open_v2(path.c_str(), &connection->db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message; without one, the text
    // for the bare result code is used.
    std::string message = connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc);
    return fail("Failed to open SQLite: {}", message);
  }
  sqlite3* db = connection->db;
  // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // With no attached databases allowed, the connection stays with the one file it opened.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kValueByteLimit);
  // Before the authorizer, which refuses every pragma of agent SQL.
  const std::string cache = fmt::format("PRAGMA cache_size = -{}; PRAGMA temp_store = FILE;", kCacheKiB);
  sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr);
  if (!install_bounded_printf(*connection))
    return std::unexpected(fmt::format("Failed to open SQLite: {}", sqlite3_errmsg(db)));
  sqlite3_set_authorizer(db, authorize, nullptr);
  // Asks check_deadline about once per 1000 virtual machine steps. The raw pointer stays good
  // after the return, because ownership moves and the object does not.
  sqlite3_progress_handler(db, 1000, check_deadline, connection.get());
  return connection;
}

// Reads until the statement is done, a cap is reached or a step fails. `more` is set when a
// further row was really fetched and left out, so a result that exactly fills `max_rows` is not
// reported as cut.
std::expected<RowBatch, QueryError> read_rows(GuardedConnection& connection, std::string_view sql,
                                              std::uint64_t max_rows,
                                              std::span<const std::string> texts,
                                              OnStepError on_step_error) {
  StatementOwner owner;
  const char* tail = nullptr;
  connection.timed_out = false;
  connection.deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatementDeadlineMs);
  // The length is passed explicitly, so `sql` need not end in a zero byte. `tail` is set to the
  // first byte after the statement.
  int rc = sqlite3_prepare_v2(connection.db, sql.data(), static_cast<int>(sql.size()), &owner.stmt,
                              &tail);
  if (rc != SQLITE_OK)
    return std::unexpected(QueryError{QueryFailure::Prepare, sqlite3_errmsg(connection.db)});
  // Empty text or a lone comment prepares without an error but yields no statement.
  if (owner.stmt == nullptr)
    return std::unexpected(QueryError{QueryFailure::Prepare, "the text holds no statement"});
  // Only one statement per text: whatever follows may be white space,
  // semicolons and comments, nothing that prepares.
  const char* end = sql.data() + sql.size();
  // For `SELECT 1; ; -- x` each pass prepares without yielding a statement and moves `tail` on
  // until the text is used up. For `SELECT 1; SELECT 2` the first pass yields a statement and the
  // call is refused.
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
    // No progress means there is nothing left to consume; without this the loop could run forever.
    if (next_tail == tail) break;
    tail = next_tail;
  }
  int parameters = sqlite3_bind_parameter_count(owner.stmt);
  // SQLite reports the highest parameter number, so `?1` used twice still needs one text.
  if (static_cast<std::size_t>(parameters) != texts.size())
    return std::unexpected(
        QueryError{QueryFailure::Parameters,
                   fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                               texts.size(), parameters)});
  // SQLITE_STATIC means the bytes are not copied. The caller's texts outlast the statement, which
  // is finalized when this function returns.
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
      // In this mode a failed step, a timeout included, ends the read as if the rows were done and
      // keeps those already read.
      if (on_step_error == OnStepError::KeepRowsRead) break;
      return std::unexpected(QueryError{QueryFailure::Step, step_message(connection)});
    }
    // Tested after the step: with a cap of 100 it is the arrival of row 101 that sets `more`.
    if (batch.rows.size() >= max_rows) {
      batch.more = true;
      break;
    }
    // Column names are counted for every row because each JSON object repeats them.
    std::size_t row_bytes = 0;
    for (int i = 0; i < count; ++i)
      row_bytes += static_cast<std::size_t>(sqlite3_column_bytes(owner.stmt, i)) +
                   batch.columns[static_cast<std::size_t>(i)].size();
    // The row that would pass the limit is left out whole. If that is the first row, the answer
    // has no rows and both flags are set.
    if (answer_bytes + row_bytes > kAnswerByteLimit) {
      batch.more = true;
      batch.cut_at_bytes = true;
      break;
    }
    answer_bytes += row_bytes;
    // Keyed by column name, so when two columns share a name the later value replaces the earlier
    // one.
    nlohmann::json row = nlohmann::json::object();
    for (int i = 0; i < count; ++i)
      row[batch.columns[static_cast<std::size_t>(i)]] = column_value(owner.stmt, i);
    batch.rows.push_back(std::move(row));
  }
  return batch;
}

// The prefix of the error text tells the caller which stage failed: preparing, binding parameters
// or reading rows.
Result<QueryRows> run_query_json(GuardedConnection& connection, std::string_view sql,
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

// Asks for one row more than the cap so that read_rows can see whether the result was cut: a limit
// of 100 gives `LIMIT 101`. The sum is made in 64 bits, so the largest 32-bit limit does not wrap
// to 0.
std::string with_row_limit(std::string_view sql, std::uint32_t limit) {
  return fmt::format("{} LIMIT {}", sql, static_cast<std::uint64_t>(limit) + 1);
}

std::string to_pretty_json(const nlohmann::json& values) {
  return codec::write_json_value(values, codec::JsonStyle::Pretty);
}

namespace {

constexpr std::array<std::string_view, 14> kWriteKeywords = {
    "INSERT",  "UPDATE", "DELETE", "DROP",   "ALTER", "CREATE", "TRUNCATE",
    "REPLACE", "MERGE",  "ATTACH", "DETACH", "COPY",  "EXPORT", "IMPORT"};

// The `{}` takes the conditions joined with AND. Latitude and longitude have to stay in the column
// list, as radius_query reads them from each row by name.
constexpr std::string_view kFilterSelect =
    "SELECT file_path, item_type, datetime(captured_at, 'unixepoch') as captured_date, status, caption, people, locality, location_name, device_make, device_model, latitude, longitude, identity_id FROM registry_items WHERE {} ORDER BY captured_at DESC";

constexpr std::string_view kNoFilters =
    "query_assets called with no `query` and no structured filters. Pass at least one of: date_from, date_to, person, caption_contains, item_type, identity_id, has_location, device_make, device_model — or pass a raw SELECT in `query`.";

std::string more_rows_note(std::uint32_t limit) {
  return fmt::format(
      "More rows match: only the first {} are shown. Pass a larger `limit`, or page with ORDER BY … LIMIT n OFFSET m in `query`.",
      limit);
}

// Changes ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// `SELECT 1;;` becomes `SELECT 1`, so the text can be put in parentheses or have a condition added
// to it.
std::string_view without_trailing_semicolons(std::string_view text) {
  while (!text.empty() && text.back() == ';')
    text.remove_suffix(1);
  return text;
}

std::unexpected<AssetQueryError> refused(std::string message) {
  return std::unexpected(AssetQueryError{AssetQueryFailure::Refused, std::move(message)});
}

// A filter statement: its WHERE conditions with numbered parameters, and the
// texts bound to them (agent text never becomes part of the SQL).
struct FilterStatement {
  std::vector<std::string> conditions;
  std::vector<std::string> texts;

  // The text is stored first, so the size of the list is its parameter number: the second text
  // added gets `?2`. The pattern needs one `{}` for that number.
  void add_text(std::string_view pattern, const std::string& value) {
    texts.push_back(value);
    conditions.push_back(fmt::format(fmt::runtime(pattern), texts.size()));
  }
};

// Whether an equality on one of our indexed columns matches fewer than a few
// thousand rows, so that its index is the fast way in. On a common value
// (photos are most of an archive) walking the capture-time index newest
// first stops after the row cap, where the equality index would have every
// match sorted first.
bool matches_few_rows(GuardedConnection* index, std::string_view column, const std::string& value) {
  constexpr std::uint64_t kFewRows = 5000;
  // Without a connection nothing is probed. query_assets relies on this to learn whether there are
  // filters at all before it opens the index.
  if (index == nullptr) return false;
  std::vector<std::string> texts{value};
  auto batch = read_rows(
      *index, fmt::format("SELECT 1 FROM registry_items WHERE {} = ?1 LIMIT {}", column, kFewRows),
      kFewRows, texts);
  // The probe stops at 5000 rows, so a full batch means a common value. A failed probe also
  // answers false, which merely picks the slower but equally correct form. `column` becomes part
  // of the SQL and must be a name fixed in this code.
  return batch && batch->rows.size() < kFewRows;
}

// Empty strings count as not given, and no value is returned when no condition results. The
// connection affects just the choice between the indexed and the `+` form of an equality, not
// which conditions are present.
std::optional<FilterStatement> filter_statement(const AssetQuery& p, GuardedConnection* index) {
  FilterStatement s;
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  // SQLite turns the date into seconds since 1970 in UTC: `1970-01-02` becomes 86400. The cast is
  // needed because strftime returns text. A date it cannot read becomes NULL, and the comparison
  // then matches no row.
  if (given(p.date_from))
    s.add_text("captured_at >= CAST(strftime('%s', ?{}) AS INTEGER)", *p.date_from);
  if (given(p.date_to))
    s.add_text("captured_at <= CAST(strftime('%s', ?{}) AS INTEGER)", *p.date_to);
  if (given(p.person))
    s.add_text("people IS NOT NULL AND people LIKE '%' || ?{} || '%' COLLATE NOCASE", *p.person);
  if (given(p.caption_contains))
    s.add_text("caption IS NOT NULL AND caption LIKE '%' || ?{} || '%' COLLATE NOCASE",
               *p.caption_contains);
  // A unary plus keeps the planner off a column's index.
  if (given(p.item_type))
    s.add_text(
        matches_few_rows(index, "item_type", *p.item_type) ? "item_type = ?{}" : "+item_type = ?{}",
        *p.item_type);
  if (given(p.identity_id))
    s.add_text(matches_few_rows(index, "identity_id", *p.identity_id) ? "identity_id = ?{}"
                                                                      : "+identity_id = ?{}",
               *p.identity_id);
  // The OR form carries its own parentheses because the conditions are later joined with AND,
  // which binds tighter.
  if (p.has_location)
    s.conditions.push_back(*p.has_location ? "latitude IS NOT NULL AND longitude IS NOT NULL"
                                           : "(latitude IS NULL OR longitude IS NULL)");
  if (given(p.device_make))
    s.add_text("device_make IS NOT NULL AND device_make LIKE '%' || ?{} || '%' COLLATE NOCASE",
               *p.device_make);
  if (given(p.device_model))
    s.add_text("device_model IS NOT NULL AND device_model LIKE '%' || ?{} || '%' COLLATE NOCASE",
               *p.device_model);
  if (s.conditions.empty()) return std::nullopt;
  return s;
}

// The agent's own text narrowed to rows with both coordinates.
std::string shape_for_radius(std::string_view query) {
  std::string upper = upper_ascii(query);
  std::string_view text = without_trailing_semicolons(ascii::trim(query));
  bool names_both =
      upper.find("LATITUDE") != std::string::npos && upper.find("LONGITUDE") != std::string::npos;
  if (!names_both && query.find('*') == std::string_view::npos)
    return fmt::format(
        "SELECT *, latitude, longitude FROM ({}) WHERE latitude IS NOT NULL AND longitude IS NOT NULL",
        text);
  // For `SELECT * FROM registry_items;` the result is `SELECT * FROM registry_items WHERE latitude
  // IS NOT NULL AND longitude IS NOT NULL`.
  bool has_where = upper_ascii(text).find("WHERE") != std::string::npos;
  return fmt::format("{}{}", text,
                     has_where ? " AND latitude IS NOT NULL AND longitude IS NOT NULL"
                               : " WHERE latitude IS NOT NULL AND longitude IS NOT NULL");
}

// Great-circle distance in metres between two points given in degrees. `k` turns degrees into
// radians, and 12742000 is twice an Earth radius of 6371 km. One degree of latitude comes to about
// 111,195 m.
double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  constexpr double k = 0.017453292519943295;
  double s1 = std::sin(k * (lat2 - lat1) / 2);
  double s2 = std::sin(k * (lon2 - lon1) / 2);
  double a = s1 * s1 + std::cos(k * lat1) * std::cos(k * lat2) * s2 * s2;
  return 12742000.0 * std::asin(std::sqrt(a));
}

std::expected<AssetRows, AssetQueryError> radius_query(GuardedConnection& index, const std::string& sql,
                                                       const std::vector<std::string>& texts,
                                                       std::uint32_t limit, double lat, double lon,
                                                       double radius) {
  // Distance is worked out here and not in SQL, so more rows than the cap are read: a limit of 100
  // reads up to 1000 candidates. The product is made in 64 bits.
  std::uint64_t candidates = 10ull * limit;
  auto batch = read_rows(index, sql, candidates, texts, OnStepError::KeepRowsRead);
  if (!batch) {
    if (batch.error().failure == QueryFailure::Parameters)
      return refused("Query error: " + batch.error().message);
    return refused("SQL error: " + batch.error().message);
  }
  auto first_named = [&](std::string_view name) {
    return std::find(batch->columns.begin(), batch->columns.end(), name) != batch->columns.end();
  };
  // The rows are looked up by these exact names. If either column is absent, nothing is kept and
  // the answer is an empty list.
  bool has_coordinates = first_named("latitude") && first_named("longitude");
  std::vector<std::pair<double, nlohmann::json>> kept;
  if (has_coordinates) {
    for (auto& row : batch->rows) {
      const auto& la = row["latitude"];
      const auto& lo = row["longitude"];
      if (!la.is_number() || !lo.is_number()) continue;
      double d = haversine_m(lat, lon, la.get<double>(), lo.get<double>());
      // Written as a negation so that a NaN distance is dropped as well.
      if (!(d <= radius)) continue;
      // Rounded to a tenth of a metre: 12.34 becomes 12.3. The radius test above used the
      // unrounded distance.
      double rounded = std::round(d * 10) / 10;
      row["distance_m"] = rounded;
      kept.emplace_back(rounded, std::move(row));
    }
  }
  // Nearest first; rows at the same rounded distance keep the order in which the query returned
  // them.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The candidate count is compared directly because our own filter SQL carries the same number as
  // its LIMIT, in which case `more` is not set even though further rows may match.
  bool cut = kept.size() > limit || batch->rows.size() >= candidates;
  if (kept.size() > limit) kept.resize(limit);
  nlohmann::json rows = nlohmann::json::array();
  for (auto& [distance, row] : kept)
    rows.push_back(std::move(row));
  AssetRows answer{to_pretty_json(rows), std::nullopt};
  // When the byte cap and the row cap both apply, the note about the byte cap is the one given.
  if (batch->cut_at_bytes)
    answer.note = answer_cut_note();
  else if (cut)
    answer.note = more_rows_note(limit);
  return answer;
}

}  // namespace

// A check on the text alone, made before any connection is opened. A keyword counts at the very
// start or after a space, newline or tab, and with a space behind it. So `updated_at` and
// `replace(a, b, c)` pass, while ` delete ` inside a quoted text is refused.
std::optional<std::string> screen(std::string_view query) {
  std::string upper = upper_ascii(query);
  for (auto keyword : kWriteKeywords) {
    std::string spaced = std::string(keyword) + " ";
    bool found = upper.starts_with(spaced);
    for (char before : {' ', '\n', '\t'}) {
      if (found) break;
      found = upper.find(std::string(1, before) + spaced) != std::string::npos;
    }
    if (found) return fmt::format("Only SELECT queries are allowed. Found: {}", keyword);
  }
  // Leading white space is allowed, and the case of the first word does not matter because the
  // upper-cased copy is tested.
  std::string_view start = ascii::trim_start(upper);
  if (!start.starts_with("SELECT") && !start.starts_with("WITH"))
    return "Query must start with SELECT or WITH";
  return std::nullopt;
}

std::expected<AssetRows, AssetQueryError> query_assets(const std::filesystem::path& index_file,
                                                       const AssetQuery& p) {
  std::uint32_t limit = p.limit.value_or(100);
  std::string sql;
  std::vector<std::string> texts;
  // Both coordinates are needed for a radius search; one alone is ignored.
  bool radius = p.latitude && p.longitude;
  // A raw query takes the place of the structured filters, which are then not applied.
  if (p.query) {
    if (auto refusal = screen(*p.query)) return refused(std::move(*refusal));
    sql = radius ? shape_for_radius(*p.query) : *p.query;
  } else if (!filter_statement(p, nullptr)) {
    // Decided before the index is opened. A point does not count as a filter here, so coordinates
    // alone are refused too.
    return refused(std::string(kNoFilters));
  }
  auto index = open_guarded(index_file);
  if (!index)
    return std::unexpected(AssetQueryError{AssetQueryFailure::IndexUnavailable, index.error().display()});
  if (!p.query) {
    // Has a value here: the call above without a connection found at least one condition, and the
    // connection does not change which ones are present.
    auto filters = filter_statement(p, index->get());
    if (radius) filters->conditions.push_back("latitude IS NOT NULL AND longitude IS NOT NULL");
    sql = fmt::format(fmt::runtime(kFilterSelect), fmt::join(filters->conditions, " AND "));
    // Our own statement tells the planner how many rows are wanted (ten
    // times the cap are candidates of the radius filter); agent SQL runs as
    // written and its rows are capped while read.
    if (radius) sql += fmt::format(" LIMIT {}", 10ull * limit);
    texts = std::move(filters->texts);
  }
  if (radius)
    return radius_query(**index, sql, texts, limit, *p.latitude, *p.longitude,
                        p.radius_meters.value_or(500.0));
  if (!p.query) sql = with_row_limit(sql, limit);
  auto rows = run_query_json(**index, sql, limit, texts);
  if (!rows) return refused(rows.error().display());
  AssetRows answer{std::move(rows->rows_text), std::nullopt};
  // The byte cap also sets the truncated flag, so it is tested first to give the more specific
  // note.
  if (rows->cut_at_bytes)
    answer.note = answer_cut_note();
  else if (rows->truncated)
    answer.note = more_rows_note(limit);
  return answer;
}

}  // namespace qm::agent_sql
