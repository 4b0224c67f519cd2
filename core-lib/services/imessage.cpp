/*
 * Imports messages from the macOS Messages database as breadcrumb entries. The database is never
 * opened in place: it is copied with its log files into a temporary folder, queried there for
 * messages newer than the last import, and the folder goes away when the import returns. Rows pass
 * the contact filter and the empty-text check, become one entry apiece, and are handed on together
 * in time order. Failures come back as error texts that name the step.
 */
#include "services/imessage.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

namespace qm::imessage {
namespace fs = std::filesystem;
using importers::BreadcrumbEntry;

namespace {

constexpr std::int64_t kAppleEpoch = 978307200;  // 2001-01-01T00:00:00Z

// The left joins keep messages that have no chat or no handle, with 'unknown' in place of the
// missing name. The stored date counts nanoseconds from 2001, so it is divided and shifted to Unix
// seconds, while the bound threshold is compared in the stored unit.
constexpr const char* kQuery =
    "SELECT m.text, m.date / 1000000000 + 978307200 AS epoch_secs, m.is_from_me, "
    "COALESCE(h.id, 'unknown') AS handle_id, COALESCE(c.display_name, h.id, 'unknown') AS chat_name "
    "FROM message m LEFT JOIN chat_message_join cmj ON m.ROWID = cmj.message_id "
    "LEFT JOIN chat c ON cmj.chat_id = c.ROWID LEFT JOIN handle h ON m.handle_id = h.ROWID "
    "WHERE m.date > ?1 ORDER BY m.date";

/// A private folder (0700) removed with its content when it goes.
struct PrivateFolder {
  fs::path path;
  ~PrivateFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

Result<std::uint64_t> import(const BreadcrumbSource& source, const BreadcrumbIMessage& settings,
                             const importers::Folders& folders) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("Could not find home directory");
  const fs::path db = fs::path(home) / "Library" / "Messages" / "chat.db";
  std::error_code ec;
  if (!fs::is_regular_file(db, ec))
    return fail("iMessage database not found. Ensure Full Disk Access is granted.");

  // mkdtemp replaces the X characters in this string, so afterwards it holds the real folder name.
  std::string pattern = (fs::temp_directory_path(ec) / "qm-imessage-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("Failed to create temp dir: {}",
                std::error_code(errno, std::generic_category()).message());
  // Declared before the database, so it is destroyed after it: the files are closed by the time
  // the folder is removed.
  PrivateFolder copy{pattern};
  const fs::path target = copy.path / "chat_copy.db";
  fs::copy_file(db, target, ec);
  if (ec) return fail("Failed to copy iMessage DB: {}", ec.message());
  // Recent messages may still sit only in the write-ahead log, so it travels with the copy. A
  // companion that does not exist is skipped.
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path companion = fs::path(db.string() + suffix);
    if (fs::exists(companion, ec)) fs::copy_file(companion, target.string() + suffix, ec);
  }

  // Zero takes in the whole history, and stays when there is no last import or its time does not
  // parse. A last import at Unix second 978307260 gives 60 * 1000000000.
  std::int64_t threshold = 0;
  if (source.last_imported_at)
    if (auto m = importers::parse_rfc3339(*source.last_imported_at))
      threshold = (m->unix_seconds - kAppleEpoch) * 1000000000;
  const std::string tz = importers::local_offset_text();

  std::vector<BreadcrumbEntry> entries;
  try {
    // Read-only, but the copy's log is ours to replay.
    SQLite::Database database(target.string(), SQLite::OPEN_READONLY);
    std::optional<SQLite::Statement> query;
    try {
      query.emplace(database, kQuery);
    } catch (const std::exception& e) {
      return fail("iMessage query failed: {}", e.what());
    }
    query->bind(1, static_cast<std::int64_t>(threshold));
    try {
      while (query->executeStep()) {
        const auto text = query->getColumn(0), when = query->getColumn(1);
        if (!when.isInteger()) continue;
        const std::string handle = query->getColumn(3).getString();
        const std::string chat_name = query->getColumn(4).getString();
        // An empty filter lets everything through; otherwise one filter text must occur, case
        // included, in the handle or the chat name.
        if (!settings.filter_contacts.empty() &&
            std::ranges::none_of(settings.filter_contacts, [&](const std::string& f) {
              return handle.find(f) != std::string::npos || chat_name.find(f) != std::string::npos;
            }))
          continue;
        if (text.isNull() || text.getString().empty()) continue;
        const std::int64_t ts = when.getInt64();
        // COALESCE skips only NULL, so an empty display name arrives here and gives way to the
        // handle.
        const std::string label = chat_name.empty() || chat_name == "unknown" ? handle : chat_name;
        const std::string sender = query->getColumn(2).getInt() != 0 ? "me" : handle;
        entries.push_back({ts, "iMessage", label, importers::local_day_text(ts), 0,
                           fmt::format("{}: {}", sender, text.getString()), tz});
      }
    } catch (const std::exception& e) {
      return fail("iMessage query map failed: {}", e.what());
    }
  } catch (const std::exception& e) {
    return fail("Failed to open iMessage DB: {}", e.what());
  }
  // Times are whole seconds here, so the stable sort keeps the query's finer order within one
  // second.
  std::ranges::stable_sort(entries, {}, &BreadcrumbEntry::ts);
  return importers::write_entries(std::move(entries), {}, source, folders, "imessage",
                                  importers::Merge::ByEntry);
}

}  // namespace qm::imessage
