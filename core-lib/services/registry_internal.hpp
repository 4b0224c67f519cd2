#pragma once
// Shared by the registry index sources only: the connection, its lock, and
// the helpers that turn SQLiteCpp's exceptions into errors.

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/log.hpp"
#include "services/registry_index.hpp"

namespace qm::registry_index {

struct Shared {
  std::filesystem::path registry_dir;
  std::filesystem::path notes_dir;
  std::unique_ptr<SQLite::Database> db;
  std::mutex mu;  // held from an operation's first statement to its last
  std::mutex checkpoint_mu;
  std::optional<std::chrono::steady_clock::time_point> last_checkpoint;
  std::atomic<bool> build_in_progress{false};
  std::atomic<bool> needs_rebuild{false};
};

inline std::shared_ptr<spdlog::logger> logger() { return qm::log::get("registry"); }

inline Error sql_error(const std::exception& e) { return Error(e.what()); }

/// Runs `fn` and turns a thrown SQLite or std exception into an error.
template <class F>
auto guarded(F&& fn) -> Result<decltype(fn())> {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (const std::exception& e) {
    return fail(sql_error(e));
  }
}

/// One statement or a batch of statements.
inline Status exec(SQLite::Database& db, const std::string& sql) {
  return guarded([&] { db.exec(sql); });
}

/// The columns of registry_items in their CREATE order (after a rebuild this
/// is the table's order).
extern const char* const kItemsColumnsSql;
/// The 58 columns of a row as the rebuild and the note writes bind them.
extern const char* const kRowColumns;
/// "DROP TABLE IF EXISTS" not included.
std::string create_items_table_sql(std::string_view table, bool if_not_exists);

void wal_checkpoint(SQLite::Database& db);
void maybe_checkpoint(Shared& s);
Status init_schema(Shared& s);

/// The id of owner_identity of the configuration as it loads now; none when
/// it does not load or names no owner.
std::optional<std::string> owner_identity_id();

/// Copies stored photo facts into registry_items (one file or all).
Status apply_photo_facts(SQLite::Database& db, const std::optional<std::string>& file_path);

/// Full-text row of one note: the old one is found through registry_fts_rowids
/// (no table scan) and replaced; none is written when all three texts are empty.
Status replace_fts_row(SQLite::Database& db, const std::string& file_path, const std::optional<std::string>& caption,
                       const std::optional<std::string>& transcription, const std::optional<std::string>& ocr_text);
Status delete_fts_row(SQLite::Database& db, const std::string& file_path);
/// Refills registry_fts and its rowid map from registry_items.
Status refill_fts(SQLite::Database& db);

bool table_exists(SQLite::Database& db, const char* name);

std::string format_duration(std::chrono::steady_clock::duration d);

}  // namespace qm::registry_index
