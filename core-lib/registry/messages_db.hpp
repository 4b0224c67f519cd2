#pragma once
// Reading the Messages app's database (a copy of it), another program's
// store, read only. The messages come as plain values; a message whose time
// is not an integer or whose text is empty is left out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "registry/foreign_db.hpp"

namespace qm::messages_db {

/// One message with text.
struct Message {
  std::string text;
  std::int64_t sent_at = 0;  // Unix seconds
  bool from_me = false;
  /// The other party's address, "unknown" when the message names none.
  std::string handle;
  /// The chat's display name, else the handle, else "unknown".
  std::string chat_name;
};

enum class ReadFailure { CannotOpen, CannotPrepare, CannotStep };
using ReadError = foreign_db::Failure<ReadFailure>;

/// The messages sent after `after` (nanoseconds since 2001-01-01 UTC, the
/// app's clock), oldest first.
std::expected<std::vector<Message>, ReadError> messages_after(const std::filesystem::path& db,
                                                              std::int64_t after);

}  // namespace qm::messages_db
