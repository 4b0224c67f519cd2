#pragma once
// Words of the full-text table split ahead of time. Splitting a text into
// its words is half the cost of writing its full-text row, and SQLite does
// it on the one thread that writes the index. The full rebuild splits the
// notes' texts on the threads that read them, with the very tokenizer the
// full-text table uses; the table's tokenizer then hands those words on
// when it is given the same text, and splits anything else itself.
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace qm::registry {

/// The words of one text, as the full-text table's tokenizer
/// ("unicode61 remove_diacritics 2") gives them.
struct Words {
  /// The text they were split from (held by the caller).
  std::string_view text;
  /// Per word, as variable-length numbers: the bytes since the previous
  /// word's end, then twice the word's length in the text, plus one when
  /// its folded form is not the ASCII lower case of those bytes; that form
  /// then follows (its length, its bytes).
  std::string spans;
  bool split = false;
};

/// Splits `text` (any thread). A text that cannot be split is answered with
/// `split` false and is split by the table itself.
Words split(std::string_view text);

/// Makes the full-text tokenizer of `db` ("unicode61") hand on the words
/// that a `Replay` on the calling thread holds, for texts equal to theirs.
/// Every other text, and every query, is split as before. Once for each
/// connection, before its full-text tables are first used.
Status install(sqlite3* db);

/// While it lives, the full-text rows written on this thread take the
/// words of `words` for the texts they were split from.
class Replay {
 public:
  explicit Replay(std::span<const Words> words);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;
};

}  // namespace qm::registry
