// Copies of one picture found from the index, and the live route's refusals.

#include "integrations/photo_copies.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include "integrations/photo_files.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

using Copies = std::map<std::string, std::vector<std::string>>;

// Tests the search for copies of one picture under other cloud identifiers, and the answers given
// for each state of Photos access. The fixture writes rows to a small SQLite index through db_,
// and copies() then opens the same file read-only and asks for the copies of the given photos.
// Rows therefore have to be in place before copies() is called. The plain tests need no index:
// they check how identifiers are split and how an access state becomes a status and message.
class PhotoCopiesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    db_.emplace((root() / "index.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->exec(
        "CREATE TABLE registry_items (photo_uuid TEXT, cloud_identifier TEXT, captured_at INTEGER, item_type TEXT)");
  }
  void row(const std::string& uuid, const std::string& cloud_id, std::int64_t at) {
    // Runs outside a transaction, so each row is committed at once and visible to the second
    // connection that copies() opens.
    SQLite::Statement q(*db_, "INSERT INTO registry_items VALUES (?1, ?2, ?3, 'photo')");
    q.bind(1, uuid);
    q.bind(2, cloud_id);
    q.bind(3, at);
    q.exec();
  }
  Copies copies(const std::vector<std::string>& uuids) {
    auto index = registry::open_read_only(root() / "index.sqlite");
    EXPECT_TRUE(index) << index.error().display();
    // EXPECT does not stop the test, so a failed open has to return an empty map here instead of
    // reading a missing index.
    return index ? photo_copies::cloud_ids_of_copies(*index, uuids) : Copies{};
  }
  std::optional<SQLite::Database> db_;
};

TEST(PhotoCopies, TailsNeedTwoColonsAFirstPartAndEightBytes) {
  struct Case {
    std::string_view id;
    // The tail is everything after the second colon, later colons included: "A:001:abc:defgh"
    // gives the nine bytes "abc:defgh", while "abcdefg" is one byte short.
    std::optional<std::string_view> tail;
  } cases[] = {
      {"A:001:abcdefgh", "abcdefgh"},  {"A:001:abc:defgh", "abc:defgh"},
      {"A:abcdefgh", std::nullopt},    {":001:abcdefgh", std::nullopt},
      {"A:001:abcdefg", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(photo_copies::tail(c.id), c.tail);
  }
  EXPECT_EQ(photo_copies::first_part("A:001:x"), "A");
  // Without a colon the whole identifier is the first part.
  EXPECT_EQ(photo_copies::first_part("whole"), "whole");
}

TEST_F(PhotoCopiesTest, CopiesShareTheTailNotTheFirstPartWithinTwoSeconds) {
  row("p", "A:001:picture-1", 1000);
  row("same-item", "A:002:picture-1", 1000);    // same first part: the same library item
  row("two-later", "B:001:picture-1", 1002);    // a copy
  row("three-later", "C:001:picture-1", 1003);  // too late
  row("before", "D:001:picture-1", 999);        // a copy, nearer
  row("tie", "C:009:picture-1", 1001);          // same distance as "before"
  row("shared", "D:001:picture-1", 999);        // the same identifier again
  row("other", "E:001:picture-2", 1000);        // another picture
  // Nearest first: C and D are one second away, B two. C precedes D although D was inserted
  // earlier, and D, stored twice, is listed once.
  EXPECT_EQ(copies({"p"}),
            (Copies{{"p", {"C:009:picture-1", "D:001:picture-1", "B:001:picture-1"}}}));
}

TEST_F(PhotoCopiesTest, PhotosWithoutCopiesOrUsableIdentifiersAreAbsent) {
  // Each pair shares its capture time and ending, so only the form of the identifier keeps the two
  // from matching.
  row("short", "A:001:abcdefg", 10);
  row("short-copy", "B:001:abcdefg", 10);
  row("one-colon", "A:abcdefghij", 20);
  row("one-colon-copy", "B:abcdefghij", 20);
  row("alone", "A:001:lonely-picture", 30);
  // A photo without copies gets no key at all, not a key with an empty list.
  EXPECT_EQ(copies({"short", "one-colon", "alone", "unknown"}), Copies{});
  EXPECT_EQ(copies({}), Copies{});
}

TEST_F(PhotoCopiesTest, APhotoGivenTwiceIsLookedUpOnce) {
  row("p", "A:001:picture-1", 1000);
  row("q", "B:001:picture-1", 1000);
  // The relation holds both ways: each photo lists the other.
  EXPECT_EQ(copies({"p", "p", "q"}),
            (Copies{{"p", {"B:001:picture-1"}}, {"q", {"A:001:picture-1"}}}));
}

TEST(PhotoAccess, EachStateHasItsAnswer) {
  using State = photo_files::PhotosAccess::State;
  // Only full access yields no refusal; a stale grant is still refused, with 403. A check that
  // itself failed is a 500, and its detail goes into the message.
  EXPECT_FALSE(photo_files::access_refusal({State::Granted, ""}));
  struct Case {
    photo_files::PhotosAccess access;
    int status;
    std::string message;
  } cases[] = {
      {{State::GrantedButStale, ""},
       403,
       "Photos access is granted, but the process that reads the library started before you granted it and can no longer see any photos. Restarting the helper fixes it."},
      {{State::NotAuthorized, "denied"}, 403, "Photos library access not authorized (denied)"},
      {{State::CheckFailed, "helper exited Some(2): boom"},
       500,
       "Permission check failed: helper exited Some(2): boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto refusal = photo_files::access_refusal(c.access);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status(), c.status);
    EXPECT_EQ(refusal->message, c.message);
  }
}

}  // namespace
}  // namespace qm
