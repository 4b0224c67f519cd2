// Other programs' databases read as plain rows: the Messages app's messages
// and the Voice Memos app's recordings, with the rows they leave out and the
// failures they tell apart.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "registry/messages_db.hpp"
#include "registry/voice_memos_db.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

class OtherAppDbsTest : public test::TempEnvTest {};

// Checks one database as it grows from absent to filled, because the reader names a different
// failure at each stage. Of the six rows put in, only 1 and 2 come back.
TEST_F(OtherAppDbsTest, MessagesWithTextAndAnIntegerTimeOldestFirst) {
  const auto file = root() / "chat.db";
  // No file exists yet, so this call has to come before the block below that creates it.
  EXPECT_EQ(messages_db::messages_after(file, 0).error().failure, messages_db::ReadFailure::CannotOpen);
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT)");
  }
  // The file now opens, but it holds only the handle table, so the failure moves on from opening
  // to preparing the query.
  EXPECT_EQ(messages_db::messages_after(file, 0).error().failure, messages_db::ReadFailure::CannotPrepare);
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    // The date column has no declared type, so SQLite keeps each value as it was inserted, and
    // 5000000000.5 stays a real number beside the integer times.
    db.exec(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date, is_from_me INTEGER, "
        "handle_id INTEGER);"
        "CREATE TABLE chat_message_join (message_id INTEGER, chat_id INTEGER);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT);"
        "INSERT INTO handle VALUES (1, 'ana@example.org');"
        "INSERT INTO chat VALUES (1, 'Family');"
        "INSERT INTO message VALUES (1, 'second', 2000000000, 1, 1);"
        "INSERT INTO message VALUES (2, 'first', 1000000000, 0, 1);"
        "INSERT INTO message VALUES (3, '', 3000000000, 0, 1);"      // no text
        "INSERT INTO message VALUES (4, NULL, 4000000000, 0, 1);"    // an attachment alone
        "INSERT INTO message VALUES (5, 'real', 5000000000.5, 0, 1);"  // not an integer time
        "INSERT INTO message VALUES (6, 'too early', 10, 0, 0);"
        "INSERT INTO chat_message_join VALUES (1, 1);");
  }
  // The bound is compared with the stored times as they are: 1000000000 lies above 100, while the
  // 10 of row 6 lies below it.
  const auto messages = messages_db::messages_after(file, 100);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  const auto& first = (*messages)[0];
  EXPECT_EQ(first.text, "first");
  // Stored times count nanoseconds from 2001-01-01 UTC, which is 978307200 in Unix seconds. Row 2
  // holds 1000000000, one second, hence 978307201.
  EXPECT_EQ(first.sent_at, 978307201);
  EXPECT_FALSE(first.from_me);
  EXPECT_EQ(first.handle, "ana@example.org");
  // Only message 1 is joined to a chat, so message 2 shows its handle where a chat name would
  // stand.
  EXPECT_EQ(first.chat_name, "ana@example.org");
  EXPECT_EQ((*messages)[1].chat_name, "Family");
  EXPECT_TRUE((*messages)[1].from_me);
}

TEST_F(OtherAppDbsTest, ARecordingByItsPath) {
  const auto file = root() / "CloudRecordings.db";
  EXPECT_EQ(voice_memos_db::recording(file, "a.m4a").error().failure, voice_memos_db::LookupFailure::CannotOpen);
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The label and title columns are untyped on purpose: under a TEXT column SQLite would turn 42
    // into '42', and the type failure checked below could not arise.
    db.exec(
        "CREATE TABLE ZCLOUDRECORDING (ZPATH TEXT, ZCUSTOMLABEL, ZENCRYPTEDTITLE);"
        "INSERT INTO ZCLOUDRECORDING VALUES ('a.m4a', '2023-06-01 10:00:00Z', NULL);"
        "INSERT INTO ZCLOUDRECORDING VALUES ('b.m4a', 42, 'Title');");
  }
  const auto a = voice_memos_db::recording(file, "a.m4a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->custom_label, "2023-06-01 10:00:00Z");
  EXPECT_EQ((*a)->title, std::nullopt);
  // An unknown path is a successful lookup with an empty result, kept apart from a failed one.
  EXPECT_EQ(*voice_memos_db::recording(file, "missing.m4a"), std::nullopt);
  const auto b = voice_memos_db::recording(file, "b.m4a");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().failure, voice_memos_db::LookupFailure::CannotQuery);
  // The title of b.m4a is proper text, so index 0 points at the label holding 42.
  EXPECT_EQ(b.error().message, "invalid column type at index 0");
}

}  // namespace
}  // namespace qm
