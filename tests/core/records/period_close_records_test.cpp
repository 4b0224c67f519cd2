// Bookkeeping bodies and summaries: refusals, the checks of the texts that
// name folders, and the keys left out.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/period_close_records.hpp"

namespace qm::period_close_records {
namespace {

using api_records_test::body_error;
using api_records_test::declared;
using api_records_test::sorted;

// Shows what the reader alone accepts. RunStatusBody takes two of its four elements, so the last
// two may be absent. A transactions value of -1 is read without complaint, since the sign is left
// to check_facts, while 9223372036854775808 is one more than an i64 can hold and is refused. Null
// is fine for days but not for the facts object as a whole.
TEST(PeriodCloseRecords, BodyRefusals) {
  // Each got is filled while the table is built, so all bodies have been read before the loop
  // starts and the loop just compares texts.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {body_error<RunStatusBody>(R"(["2026-04","sent"])"), ""},
      {body_error<RunStatusBody>(R"(["2026-04"])"),
       "invalid length 1, expected struct RunStatusBody with 4 elements at line 1 column 11"},
      {body_error<CorrespondenceBody>(R"({"period":"p","kind":"k"})"),
       "missing field `text` at line 1 column 25"},
      {body_error<MaterialStatusBody>(R"({"period":"p","line_key":null,"status":""})"),
       "line_key: invalid type: null, expected a string at line 1 column 29"},
      {body_error<RunCloseBody>(R"({"period":"2026-04","note":null,"books":null,"x":1})"), ""},
      {body_error<FavourAskBody>(R"({"period":"2026-04"})"), ""},
      {body_error<FavourAskBody>(R"({"period":"2026-04","facts":null})"),
       "facts: invalid type: null, expected struct Facts at line 1 column 32"},
      {body_error<FavourAskBody>(
           R"({"period":"p","facts":{"days":null,"used_the_phone":null,"transactions":-1}})"),
       ""},
      {body_error<FavourAskBody>(R"({"period":"p","facts":{"transactions":9223372036854775808}})"),
       "facts.transactions: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 57"},
      {body_error<FavourAskBody>(R"({"period":"p","facts":{"days":1,"days":2}})"),
       "facts: duplicate field `days` at line 1 column 38"},
      {body_error<AskOutcomeBody>(R"(["2026-04"])"),
       "invalid length 1, expected struct AskOutcomeBody with 2 elements at line 1 column 11"},
      {body_error<AsksSilenceBody>(R"({"silenced":null})"),
       "silenced: invalid type: null, expected a boolean at line 1 column 16"},
      {body_error<AsksSilenceBody>(R"({"reason":"x"})"),
       "missing field `silenced` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    // Many rows expect an empty text, so for those the trace does not tell which body failed; the
    // got value printed by the comparison does.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(PeriodCloseRecords, ChecksOfFolderNames) {
  // A blank books text such as "  " counts as no books and passes, whereas a blank period is
  // refused. The error repeats the text untrimmed, which is why one expected message ends in
  // spaces.
  struct Case {
    std::string period;
    std::optional<std::string> books;
    const char* error;
  } cases[] = {
      {"2026-04", std::nullopt, ""},
      {"2026-Q2", "  ", ""},
      {"2026", "main-books", ""},
      {"   ", std::nullopt, "period must be YYYY, YYYY-MM or YYYY-Qn:    "},
      {"../x", std::nullopt, "period must be YYYY, YYYY-MM or YYYY-Qn: ../x"},
      {"2026-04", "../../etc", "books must be a slug: ../../etc"},
      {"2026-04", "Main", "books must be a slug: Main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    auto r = check_run_target(c.period, c.books);
    // The error may be asked for only when the check failed, so success is turned into an empty
    // text first and both outcomes compare as strings.
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error);
  }
  EXPECT_EQ(books_of(std::string(" \t")), std::nullopt);
  // A line key is looser than a slug: capitals, spaces and accented letters pass. What is refused
  // below is a blank text, ".." and both kinds of slash, which would change the folder a path
  // leads to.
  EXPECT_TRUE(check_line_key("receipt-2026-04-03 Café"));
  for (auto key : {"", "  ", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(check_line_key(key).error().display(),
              std::string("line_key must be a plain name: ") + key);
  }
  Facts facts;
  // Facts left at their defaults pass, so an absent number is not treated as a negative one.
  EXPECT_TRUE(check_facts(facts));
  facts.missing_evidence = -1;
  EXPECT_EQ(check_facts(facts).error().display(), "missing_evidence must not be negative");
  // Put back to 0 so that days is the one negative field left and the next message can come from
  // nothing else.
  facts.missing_evidence = 0;
  facts.days = -2;
  EXPECT_EQ(check_facts(facts).error().display(), "days must not be negative");
}

TEST(PeriodCloseRecords, KeysLeftOut) {
  Facts facts;
  facts.transactions = 12;
  // Two kinds of absence show here: days and used_the_phone are written as null, while
  // found_in_photos has no key at all until it is set.
  EXPECT_EQ(declared(facts),
            R"({"days":null,"questions_asked":0,"transactions":12,"used_the_phone":null})");
  facts.found_in_photos = 2;
  // Once set, the key takes its declared place between transactions and used_the_phone and is not
  // added at the end.
  EXPECT_EQ(
      declared(facts),
      R"({"days":null,"questions_asked":0,"transactions":12,"found_in_photos":2,"used_the_phone":null})");

  RunSummary run;
  run.period = "2026-04";
  // A run with just a period still writes its status, phase and times as null. The keys books,
  // closed_via and interruptions are missing until they hold something.
  EXPECT_EQ(
      sorted(run),
      R"({"current_activity":null,"period":"2026-04","phase":null,"started_at":null,"status":null,"updated_at":null})");
  run.books = "main";
  run.closed_via = "user";
  run.interruptions = {{"a", "b"}};
  EXPECT_EQ(
      sorted(run),
      R"({"books":"main","closed_via":"user","current_activity":null,"interruptions":[{"started":"a","stopped":"b"}],"period":"2026-04","phase":null,"started_at":null,"status":null,"updated_at":null})");
  // Here both absent texts lose their keys, unlike the nulls in the summaries around it.
  EXPECT_EQ(sorted(RoundDestination{std::nullopt, "2026-03", std::nullopt}),
            R"({"period":"2026-03"})");
  // An empty destinations list is written as [], so a reader can go through it without testing for
  // the key.
  EXPECT_EQ(
      sorted(RoundSummary{}),
      R"({"current_activity":null,"destinations":[],"produced":null,"scanned":null,"started_at":null,"status":null,"swept_from":null,"swept_to":null,"updated_at":null})");
}

}  // namespace
}  // namespace qm::period_close_records
