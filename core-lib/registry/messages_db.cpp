#include "registry/messages_db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>

namespace qm::messages_db {

namespace {

constexpr const char* kQuery =
    "SELECT m.text, m.date / 1000000000 + 978307200 AS epoch_secs, m.is_from_me, "
    "COALESCE(h.id, 'unknown') AS handle_id, COALESCE(c.display_name, h.id, 'unknown') AS chat_name "
    "FROM message m LEFT JOIN chat_message_join cmj ON m.ROWID = cmj.message_id "
    "LEFT JOIN chat c ON cmj.chat_id = c.ROWID LEFT JOIN handle h ON m.handle_id = h.ROWID "
    "WHERE m.date > ?1 ORDER BY m.date";

std::unexpected<ReadError> failed(ReadFailure failure, const std::exception& e) {
  return std::unexpected(ReadError{failure, e.what()});
}

}  // namespace

std::expected<std::vector<Message>, ReadError> messages_after(const std::filesystem::path& db,
                                                              std::int64_t after) {
  std::vector<Message> messages;
  try {
    // Read-only, but the copy's log is ours to replay.
    SQLite::Database database(db.string(), SQLite::OPEN_READONLY);
    std::optional<SQLite::Statement> query;
    try {
      query.emplace(database, kQuery);
    } catch (const std::exception& e) {
      return failed(ReadFailure::CannotPrepare, e);
    }
    query->bind(1, after);
    try {
      while (query->executeStep()) {
        const auto text = query->getColumn(0), when = query->getColumn(1);
        if (!when.isInteger() || text.isNull()) continue;
        Message message{text.getString(), when.getInt64(), query->getColumn(2).getInt() != 0,
                        query->getColumn(3).getString(), query->getColumn(4).getString()};
        if (!message.text.empty()) messages.push_back(std::move(message));
      }
    } catch (const std::exception& e) {
      return failed(ReadFailure::CannotStep, e);
    }
  } catch (const std::exception& e) {
    return failed(ReadFailure::CannotOpen, e);
  }
  return messages;
}

}  // namespace qm::messages_db
