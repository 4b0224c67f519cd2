// The iMessage importer over a chat.db built at test time (write-ahead log
// mode, with a message still in the log), filters and a second import.

#include "services/importers/imessage.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"

namespace qm::imessage {
namespace {
namespace fs = std::filesystem;

// Message dates in the database count nanoseconds from 2001-01-01 UTC, which is Unix second
// 978307200. A moment goes in as (unix - kAppleEpoch) * kNs: 1714550400 becomes 736243200 seconds,
// stored as 736243200000000000, which still fits a signed 64-bit integer.
constexpr std::int64_t kNs = 1000000000;
constexpr std::int64_t kAppleEpoch = 978307200;

class IMessageTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    test::write_vault_config(root() / "vault");
  }
  // The configuration cache outlives the test's folder: the next test
  // starts without this one's record.
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  // Flattens each stored entry to "detail | text" so that chat, sender and message compare in one
  // go. A data file that does not parse gives an empty list, so the caller's comparison fails
  // instead of the helper.
  std::vector<std::string> stored() {
    std::vector<std::string> texts;
    auto data = codec::parse_json_value(
        test::read_file(importers::data_file(root() / "vault" / "Notes", "im")));
    if (!data) return texts;
    for (const auto& e : (*data)["entries"])
      texts.push_back(e["source_detail"].get<std::string>() + " | " + e["text"].get<std::string>());
    return texts;
  }

  importers::Folders folders() const {
    return {root() / "vault" / "Registry", root() / "vault" / "Notes"};
  }
};

TEST_F(IMessageTest, MessagesOfTheCopiedDatabaseImportWithTheirChatsAndFilters) {
  BreadcrumbSource source{"im", "me", "", true, BreadcrumbIMessage{}, "Messages", std::nullopt};
  // This run has to come before the database is created below: it checks the message given when no
  // chat.db exists.
  EXPECT_EQ(importers::run_importer(source, folders()).error().message(),
            "iMessage database not found. Ensure Full Disk Access is granted.");

  const fs::path db = home() / "Library" / "Messages" / "chat.db";
  fs::create_directories(db.parent_path());
  // This connection stays open while the importer runs. Closing the last connection to a
  // write-ahead log database folds the log into the main file, and the test would no longer cover
  // rows that are still in the log.
  SQLite::Database chat(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  chat.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  chat.exec(
      "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER, is_from_me "
      "INTEGER, handle_id INTEGER);"
      "CREATE TABLE chat_message_join (message_id INTEGER, chat_id INTEGER);"
      "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT);"
      "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
      "INSERT INTO handle VALUES (1, '+46700000001'), (2, 'ana@example.org');"
      "INSERT INTO chat VALUES (1, 'Family'), (2, '');");
  // Inserts one message. A null text leaves parameter 2 unbound, which SQLite stores as NULL;
  // handle 0 matches no row of handle, and chat_id 0 writes no join row, so the message belongs to
  // no chat.
  auto message = [&](int id, const char* text, std::int64_t unix_seconds, int me, int handle,
                     int chat_id) {
    SQLite::Statement insert(chat, "INSERT INTO message VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, id);
    if (text) insert.bind(2, text);
    insert.bind(3, (unix_seconds - kAppleEpoch) * kNs);
    insert.bind(4, me);
    insert.bind(5, handle);
    insert.exec();
    if (chat_id)
      chat.exec(fmt::format("INSERT INTO chat_message_join VALUES ({}, {})", id, chat_id));
  };
  message(1, "dinner at 7?", 1714550400, 0, 1, 1);
  message(2, "yes", 1714550460, 1, 0, 1);
  message(3, "group hello", 1714550500, 0, 2, 2);
  message(4, nullptr, 1714550600, 0, 1, 0);  // an attachment alone
  message(5, "no chat", 1714550700, 0, 0, 0);

  ASSERT_TRUE(importers::run_importer(source, folders()));
  // Chat 2 has an empty display name, so the sender's handle takes its place. Message 5 has
  // neither chat nor handle and reads "unknown" twice; message 4 has no text and gives no entry.
  EXPECT_EQ(stored(),
            (std::vector<std::string>{"Family | +46700000001: dinner at 7?", "Family | me: yes",
                                      "ana@example.org | ana@example.org: group hello",
                                      "unknown | unknown: no chat"}));

  // Only messages after the stamp; the earlier ones stay.
  message(6, "later", 1714560000, 0, 1, 0);
  // The stamp is Unix second 1714551600: message 5 (1714550700) lies before it and message 6
  // (1714560000) after. The handle filter "+4670" is a part of +46700000001, so message 6 passes,
  // and the four entries of the first run make five with it.
  source.last_imported_at = "2024-05-01T08:20:00+00:00";
  source.source_type = BreadcrumbIMessage{{"+4670"}};
  ASSERT_TRUE(importers::run_importer(source, folders()));
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_EQ(stored().back(), "+46700000001 | +46700000001: later");
  source.source_type = BreadcrumbIMessage{{"ANA"}};
  EXPECT_EQ(*importers::run_importer(source, folders()), 0u);
  // The private copy is gone.
  for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("qm-imessage-") &&
                 fs::exists(e.path() / "chat_copy.db"))
        << e.path();
}

}  // namespace
}  // namespace qm::imessage
