// Words split ahead of time give the full-text table the very entries it
// makes when it splits the texts itself.
#include "registry/fts_words.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

namespace qm {
namespace {

using registry::Words;

// One in-memory database with one full-text table. Two are filled with the same rows, one
// splitting texts in place and one able to take prepared words, and then compared. It owns its
// connection, which the destructor closes.
struct Db {
  sqlite3* db = nullptr;
  /// With `words`, the words split ahead are taken (installed before the
  /// table is first opened, as the index's connections do).
  explicit Db(bool words) {
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    if (words) {
      EXPECT_TRUE(registry::install(db));
    }
    // With `content=''` the table keeps index entries but no texts, so its stored blocks are what
    // there is to compare.
    exec(
        "CREATE VIRTUAL TABLE f USING fts5(file_path UNINDEXED, caption, transcription, ocr_text, "
        "content='', tokenize='unicode61 remove_diacritics 2')");
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
  }
  // The texts fill parameters 2 to 4, hence `c + 2`. SQLITE_STATIC makes no copy, so they must
  // stay in place until the statement is finalized, which happens before this returns.
  void insert(int64_t rowid, const std::array<std::string, 3>& texts) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO f (rowid, file_path, caption, transcription, ocr_text) "
                                 "VALUES (?1, 'n.md', ?2, ?3, ?4)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, rowid);
    for (int c = 0; c < 3; ++c)
      sqlite3_bind_text(stmt, c + 2, texts[c].data(), static_cast<int>(texts[c].size()),
                        SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  /// Every stored block of the full-text index, in order.
  std::vector<std::string> blocks() {
    // Merging into one segment first keeps the comparison from depending on how the writes were
    // grouped. It changes the table, not just reads it.
    exec("INSERT INTO f (f) VALUES ('optimize')");
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, block FROM f_data ORDER BY id", -1, &stmt, nullptr);
    // Blocks are binary and may hold zero bytes, so the string is built with its length and not up
    // to a terminator.
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.emplace_back(std::to_string(sqlite3_column_int64(stmt, 0)) + ":" +
                       std::string(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                                   static_cast<size_t>(sqlite3_column_bytes(stmt, 1))));
    sqlite3_finalize(stmt);
    return out;
  }
  int64_t hits(const std::string& query) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM f WHERE f MATCH ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    // A query that fails gives -1, which cannot be mistaken for no hits.
    int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
  }
};

// Each entry is caption, transcription and OCR text. They mix accents, a ligature, several
// scripts, an emoji, digits joined to letters, punctuation, odd spacing and empty texts, the
// places where two splitters could disagree.
const std::vector<std::array<std::string, 3>> kNotes = {
    {"A Sunset by the RIVER", "we walked to the market, then: dinner!", ""},
    {"Café crème à l'Hôtel", "Ünïcode wörds, ÉCOLE and ŒUVRE; ﬁne ligatures", "naïve résumé"},
    {"東京 の 夜景", "emoji 🌅 between words and mixed123digits 4.5", "ΑΘΗΝΑ Αθήνα"},
    {"", "  leading and trailing spaces  ", "tab\tand\nnewline"},
    {"x", "", "a-b_c d'e"},
};

TEST(RegistryFtsWords, WordsSplitAheadGiveTheSameIndexAsSplittingInPlace) {
  Db in_place(false), ahead(true);
  // Both sides write their rows in one transaction, so they are committed under the same
  // conditions.
  in_place.exec("BEGIN");
  ahead.exec("BEGIN");
  for (size_t i = 0; i < kNotes.size(); ++i) {
    in_place.insert(static_cast<int64_t>(i + 1), kNotes[i]);
    std::array<Words, 3> words;
    for (int c = 0; c < 3; ++c) {
      words[c] = registry::split(kNotes[i][c]);
      // An empty text counts as split too; several notes have one.
      EXPECT_TRUE(words[c].split) << kNotes[i][c];
    }
    // The insert has to happen while this object lives. It is made anew for each note, after its
    // words and before its row, and ends with the loop's turn.
    registry::Replay replay(words);
    ahead.insert(static_cast<int64_t>(i + 1), kNotes[i]);
  }
  in_place.exec("COMMIT");
  ahead.exec("COMMIT");
  EXPECT_EQ(ahead.blocks(), in_place.blocks());
  for (const char* query : {"river", "cafe", "ecole", "ATHINA", "mixed123digits", "東京"})
    EXPECT_EQ(ahead.hits(query), in_place.hits(query)) << query;
  // Equal counts could both be zero; this shows that the folded word really finds the one note
  // with `Café`.
  EXPECT_EQ(ahead.hits("cafe"), 1);
}

// A text the words were not split from is split by the table itself, and
// so are the texts of rows written with no words at hand.
TEST(RegistryFtsWords, OtherTextsAreSplitInPlace) {
  Db in_place(false), ahead(true);
  std::string stale = "garden party";
  // The words come from `garden party`, while the row says `garden partY`: same length, one byte
  // different, so length alone would not tell them apart. The two default Words stand for texts
  // that were never split.
  std::array<Words, 3> words{registry::split(stale), Words{}, Words{}};
  {
    registry::Replay replay(words);
    ahead.insert(1, {"garden partY", "train station", ""});
  }
  // The replay has gone out of scope, so this row is written with no words at hand.
  ahead.insert(2, {"mountain", "beach", "ÉTÉ"});
  in_place.insert(1, {"garden partY", "train station", ""});
  in_place.insert(2, {"mountain", "beach", "ÉTÉ"});
  EXPECT_EQ(ahead.blocks(), in_place.blocks());
  // `ÉTÉ` is in the last column of the second row; finding it as `ete` shows that the table's own
  // splitting still folds accents with the replacement installed.
  EXPECT_EQ(ahead.hits("ete"), 1);
}

}  // namespace
}  // namespace qm
