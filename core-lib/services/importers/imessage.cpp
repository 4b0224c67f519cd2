/*
 * Copies the Messages database into a temporary folder, reads from the copy the messages after the
 * last import, and turns each one that passes the contact filter into a breadcrumb entry. The
 * entries go to importers::write_entries, which merges them with the source's earlier ones and
 * writes the day notes. The folder object lives until import returns, so the copy outlasts the
 * read.
 */
#include "services/importers/imessage.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "registry/messages_db.hpp"

namespace qm::imessage {
namespace fs = std::filesystem;
using importers::BreadcrumbEntry;

namespace {

constexpr std::int64_t kAppleEpoch = 978307200;  // 2001-01-01T00:00:00Z

/// A private folder (0700) removed with its content when it goes.
struct PrivateFolder {
  fs::path path;
  // The error_code overload keeps a failed removal from throwing out of a destructor. Copying this
  // object would remove the folder when the first of the two goes.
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

  // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
  std::string pattern = (fs::temp_directory_path(ec) / "qm-imessage-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("Failed to create temp dir: {}",
                std::error_code(errno, std::generic_category()).message());
  PrivateFolder copy{pattern};
  const fs::path target = copy.path / "chat_copy.db";
  fs::copy_file(db, target, ec);
  if (ec) return fail("Failed to copy iMessage DB: {}", ec.message());
  // Messages not yet checkpointed live only in the "-wal" file. SQLite looks for it under the
  // database's name plus the suffix, hence "chat_copy.db-wal".
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path companion = fs::path(db.string() + suffix);
    if (fs::exists(companion, ec)) fs::copy_file(companion, target.string() + suffix, ec);
  }

  // Nanoseconds since 2001: a last import at 2024-01-01T00:00:00Z gives (1704067200 - 978307200) *
  // 1000000000 = 725760000000000000. Without a last import, or with one that does not parse, it
  // stays 0.
  std::int64_t threshold = 0;
  if (source.last_imported_at)
    if (auto m = importers::parse_rfc3339(*source.last_imported_at))
      threshold = (m->unix_seconds - kAppleEpoch) * 1000000000;
  const std::string tz = importers::local_offset_text();

  auto messages = messages_db::messages_after(target, threshold);
  if (!messages) {
    using messages_db::ReadFailure;
    const auto& error = messages.error();
    const char* what = error.failure == ReadFailure::CannotOpen      ? "Failed to open iMessage DB"
                       : error.failure == ReadFailure::CannotPrepare ? "iMessage query failed"
                                                                      : "iMessage query map failed";
    return fail("{}: {}", what, error.message);
  }
  std::vector<BreadcrumbEntry> entries;
  for (auto& message : *messages) {
    const std::string& handle = message.handle;
    const std::string& chat_name = message.chat_name;
    // A filter matches as a case-sensitive part of the handle or the chat name; with no filters,
    // every message passes.
    if (!settings.filter_contacts.empty() &&
        std::ranges::none_of(settings.filter_contacts, [&](const std::string& f) {
          return handle.find(f) != std::string::npos || chat_name.find(f) != std::string::npos;
        }))
      continue;
    const std::string label = chat_name.empty() || chat_name == "unknown" ? handle : chat_name;
    const std::string sender = message.from_me ? "me" : handle;
    entries.push_back({message.sent_at, "iMessage", label, importers::local_day_text(message.sent_at), 0,
                       fmt::format("{}: {}", sender, message.text), tz});
  }
  std::ranges::stable_sort(entries, {}, &BreadcrumbEntry::ts);
  // ByEntry drops messages the file already holds, yet the returned count includes them.
  return importers::write_entries(std::move(entries), {}, source, folders, "imessage",
                                  importers::Merge::ByEntry);
}

}  // namespace qm::imessage
