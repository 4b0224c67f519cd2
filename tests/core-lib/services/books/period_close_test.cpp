// The period-close store over vaults made at test time: run headers written,
// read and listed across sets of books, the round scope, interruptions, line
// items and look-alikes, marking sent, closing with the period's cards, the
// correspondence log, and the periods and books that never name a path.

#include "services/books/period_close.hpp"

#include <gtest/gtest.h>

#include "codec/yaml.hpp"
#include "decisions/card_frontmatter.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using period_close::RunHeaderUpdate;

// Sets the status and leaves the other fields unset. An unset field means "keep what the header
// has", so this can be written over an existing run without clearing its phase or steps.
RunHeaderUpdate with_status(std::string status) {
  RunHeaderUpdate update;
  update.status = std::move(status);
  return update;
}

// The tests share a vault that starts empty, so each run, card, item and log in it was put there
// by the test itself or by the store call under test.
class PeriodCloseTest : public test::TempEnvTest {
 protected:
  // The base set-up goes first because root() is used right after it to place the vault.
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_);
  }
  fs::path books_dir() const { return vault_ / "Notes" / "bookkeeping"; }
  std::string fm(const fs::path& note, std::string_view key) const {
    return card_frontmatter::field(test::read_file(note), key).value_or("<none>");
  }
  // A failed write is reported here and gives an empty path, so the test carries on and later
  // reads fail too. The error text is streamed only when the expectation fails, so error() is not
  // called on a successful result.
  fs::path write_run(const period_close::Books& books, std::string period, RunHeaderUpdate update) {
    auto written = period_close::write_run_state(vault_, books, period, update);
    EXPECT_TRUE(written) << written.error().display();
    return written ? *written : fs::path();
  }

  fs::path vault_;
};

TEST_F(PeriodCloseTest, RunHeadersKeepTheirKeysAndListAcrossSetsOfBooks) {
  RunHeaderUpdate first;
  first.phase = "collect";
  first.status = "running";
  // The steps travel as JSON text and are kept as one header value, not as nested YAML.
  first.steps = R"([{"key":"collect","label":"Collect","state":"running","detail":"2/4"}])";
  const fs::path run = write_run(std::nullopt, "2026-05", first);
  EXPECT_EQ(run, books_dir() / "2026-05" / "run.md");
  const std::string text = test::read_file(run);
  // Fixes the order of the leading keys: with no books given there is no books key between kind
  // and period, and steps follows directly after phase.
  EXPECT_TRUE(text.starts_with("---\nkind: period_close_run\nperiod: 2026-05\nphase: collect\nsteps: "));
  EXPECT_TRUE(text.ends_with("---\n\nPeriod-close run state (managed by the period-close workflow).\n"));

  // A key of someone else's survives in place; started_at stays.
  write_file(run, "---\nkind: period_close_run\nbooks: mine\nperiod: 2026-05\nphase: collect\nstatus: running\n"
                  "started_at: '2026-05-01T00:00:00+00:00'\n---\n\nold body\n");
  // Only the activity is set, so phase must come through from the file written just above.
  RunHeaderUpdate second;
  second.current_activity = "Matching receipts";
  write_run(std::nullopt, "2026-05", second);
  EXPECT_EQ(fm(run, "books"), "mine");
  EXPECT_EQ(fm(run, "started_at"), "2026-05-01T00:00:00+00:00");
  EXPECT_EQ(fm(run, "phase"), "collect");
  EXPECT_EQ(fm(run, "current_activity"), "Matching receipts");
  // The foreign key still stands before period, which shows that the header is edited in place and
  // not rebuilt with unknown keys moved to the end.
  EXPECT_LT(test::read_file(run).find("books:"), test::read_file(run).find("period:"));

  write_run(std::nullopt, "2025", with_status("done"));
  // An empty update still creates a run, one whose header has no status. The scope check below
  // relies on that.
  write_run(std::nullopt, "2026-06", {});
  // The listing has to pass over these three entries: a run under the folder that holds the set
  // notes, a folder that is not named like a period, and a loose file.
  write_file(books_dir() / "books" / "2026-01" / "run.md", "---\nperiod: 2026-01\n---\n");
  write_file(books_dir() / "attachments" / "x.txt", "");
  write_file(books_dir() / "notes.md", "");
  const auto runs = period_close::list_runs(vault_);
  ASSERT_EQ(runs.size(), 3U);
  // Runs are listed newest first, and a bare year sorts with the months: 2026-06, 2026-05, 2025.
  EXPECT_EQ(runs[0].period, "2026-06");
  EXPECT_EQ(runs[1].period, "2026-05");
  EXPECT_EQ(runs[1].books, "mine");  // from the header, no books given
  EXPECT_EQ(runs[2].period, "2025");

  // The scope drops the finished 2025 run and turns the order round, oldest first. The run without
  // a status counts as still open, so two of the three remain.
  const auto scope = period_close::round_scope(runs);
  ASSERT_EQ(scope.size(), 2U);
  EXPECT_EQ(scope[0].period, "2026-05");
  EXPECT_EQ(scope[1].period, "2026-06");
  EXPECT_EQ(scope[1].status, std::nullopt);
}

TEST_F(PeriodCloseTest, NamedBooksRefuseAnOwnerlessRunAndListBothSets) {
  write_file(books_dir() / "books" / "shop.md", "---\nname: Shop\n---\n");
  write_file(books_dir() / "books" / "home.md", "---\nname: Home\n---\n");
  // A books value of blanks counts as none given. The two notes above make this a vault with named
  // sets, so the write is refused, and the message lists the slugs sorted (home, shop) although
  // shop was written first.
  auto refused = period_close::write_run_state(vault_, std::string("  "), "2026-05", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing to write an ownerless run for period 2026-05: this vault has named books (home, shop), so "
            "every close belongs to one of them. Pass `books`.");
  // The refusal comes before any folder is made, so no empty period folder is left behind.
  EXPECT_FALSE(fs::exists(books_dir() / "2026-05"));
  // The same period can run in both sets at once because each set has its own folder for it.
  write_run(std::string("shop"), "2026-05", with_status("running"));
  write_run(std::string("home"), "2026-05", with_status("running"));
  const auto runs = period_close::list_runs(vault_);
  ASSERT_EQ(runs.size(), 2U);
  const auto scope = period_close::round_scope(runs);
  EXPECT_EQ(scope[0].books, runs[0].books);  // equal periods keep their listing order

  // Two sets running the same period: the interruption is dropped.
  auto dropped = period_close::record_interruption(vault_, "2026-05", "a", "b");
  // The call takes a period but no books, so it cannot tell which of the two runs was interrupted.
  // That is reported as success with no value, not as an error.
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->has_value());
}

TEST_F(PeriodCloseTest, PeriodsAndBooksAreCheckedBeforeAnyPathIsBuilt) {
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(books_dir());
  // A link inside the bookkeeping folder whose target lies beside the vault. Its name is a valid
  // slug, so checking the text alone would let it through.
  fs::create_directory_symlink(outside, books_dir() / "linked");
  struct Case {
    std::optional<std::string> books;
    std::string period;
    std::string error;
  };
  // The first four cases fail on the text of the period or the books. The last one passes both
  // text checks and is refused because the folder it resolves to lies outside the bookkeeping
  // folder.
  const Case cases[] = {
      {std::nullopt, "../../x", "period must be YYYY, YYYY-MM or YYYY-Qn: ../../x"},
      {std::nullopt, "2026-05/..", "period must be YYYY, YYYY-MM or YYYY-Qn: 2026-05/.."},
      {std::string(".."), "2026-05", "books must be a slug: .."},
      {std::string("a/b"), "2026-05", "books must be a slug: a/b"},
      {std::string("linked"), "2026-05", (books_dir() / "linked" / "2026-05").string() +
                                             " leads out of Notes/bookkeeping"},
  };
  // Each bad pair goes through the run, correspondence and material writers, since each of them
  // builds a path from the same two values. The first two must also give the same message.
  for (const auto& c : cases) {
    auto run = period_close::write_run_state(vault_, c.books, c.period, {});
    ASSERT_FALSE(run) << c.period;
    EXPECT_EQ(run.error().message(), c.error);
    auto entry = period_close::append_correspondence(vault_, c.books, c.period, "Note", "x");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(), c.error);
    EXPECT_FALSE(period_close::upsert_material(vault_, c.books, c.period, "k", {}));
  }
  // Nothing was created through the link, so the refusal came before the first directory or file
  // was made.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(PeriodCloseTest, InterruptionsKeepTheNewestFive) {
  const fs::path run = write_run(std::nullopt, "2026-05", with_status("running"));
  // A period that has no run is no error either: the call succeeds and the optional is empty.
  auto none = period_close::record_interruption(vault_, "2026-04", "a", "b");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Six stops go into a list that holds five. The newest is put in front and the oldest falls off,
  // so 6 is first, 2 is last and 1 is gone.
  for (int i = 1; i <= 6; ++i) {
    auto recorded = period_close::record_interruption(vault_, "2026-05", std::to_string(i), "stop");
    ASSERT_TRUE(recorded && recorded->has_value());
  }
  const auto listed = period_close::read_run(vault_, std::nullopt, "2026-05");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->interruptions.size(), 5U);
  EXPECT_EQ(listed->interruptions.front().started, "6");
  EXPECT_EQ(listed->interruptions.back().started, "2");
  // In the file each entry is compact JSON, with started before stopped.
  EXPECT_NE(test::read_file(run).find("{\"started\":\"6\",\"stopped\":\"stop\"}"), std::string::npos);
}

TEST_F(PeriodCloseTest, MaterialsUpsertInPlaceAndFindLookAlikes) {
  period_close::MaterialFields fields;
  fields.kind = "transaction";
  fields.date = "2026-05-03";
  fields.amount = 12.5;
  // Backslashes count as separators whatever platform the test runs on, and only the last part of
  // the path is kept: coffee.pdf.
  fields.staged_as = "C:\\mail\\receipts\\coffee.pdf";
  auto note = period_close::upsert_material(vault_, std::nullopt, "2026-05", "Bank TX #1", fields);
  ASSERT_TRUE(note) << note.error().display();
  // The file name comes from the line key: letters are lowered and the space and # together become
  // one hyphen, so "Bank TX #1" gives bank-tx-1.
  EXPECT_EQ(*note, books_dir() / "2026-05" / "items" / "bank-tx-1.md");
  // A new item that is given no status starts as a skeleton.
  EXPECT_EQ(fm(*note, "status"), "skeleton");
  EXPECT_EQ(fm(*note, "staged_as"), "coffee.pdf");
  EXPECT_EQ(fm(*note, "amount"), "12.5");

  // The same line key leads to the same note, so this changes the status and keeps the kind, date
  // and amount from the first call.
  ASSERT_TRUE(period_close::upsert_material(vault_, std::nullopt, "2026-05", "Bank TX #1",
                                            [] {
                                              period_close::MaterialFields f;
                                              f.status = "matched";
                                              return f;
                                            }()));
  // An update with no fields must not put the status back to skeleton: that default belongs to new
  // notes, and this one stays matched.
  ASSERT_TRUE(period_close::upsert_material(vault_, std::nullopt, "2026-05", "Bank TX #1", {}));
  EXPECT_EQ(fm(*note, "status"), "matched");
  EXPECT_EQ(fm(*note, "kind"), "transaction");

  // Three candidates with the same date, tried against 12.5. This one is 0.004 away and counts as
  // alike, far is 0.01 away and does not, and gone has the exact amount but is excluded. The item
  // asking is left out of its own result.
  write_file(books_dir() / "2026-05" / "items" / "other.md",
             "---\nline_key: other\ndate: 2026-05-03\namount: 12.504\n---\n");
  write_file(books_dir() / "2026-05" / "items" / "far.md", "---\nline_key: far\ndate: 2026-05-03\namount: 12.51\n---\n");
  write_file(books_dir() / "2026-05" / "items" / "gone.md",
             "---\nline_key: gone\ndate: 2026-05-03\namount: 12.5\nstatus: excluded\n---\n");
  EXPECT_EQ(period_close::find_lookalike_rows(vault_, "2026-05", "Bank TX #1", "2026-05-03", 12.5),
            std::vector<std::string>{"other"});
  // Without a date nothing is alike, even though the amounts still match.
  EXPECT_TRUE(period_close::find_lookalike_rows(vault_, "2026-05", "Bank TX #1", std::nullopt, 12.5).empty());
}

TEST_F(PeriodCloseTest, SendingAndClosingAsTheStepsOfAClose) {
  RunHeaderUpdate drafted = with_status("review");
  drafted.phase = "draft";
  drafted.steps = R"([{"key":"collect","label":"C","state":"done"},)"
                  R"({"key":"draft","label":"D","state":"running","detail":"1/2"}])";
  const fs::path run = write_run(std::nullopt, "2026-05", drafted);
  const fs::path log = books_dir() / "2026-05" / "accountant-correspondence.md";

  struct Step {
    std::string status;
    std::string phase, activity, closed_via;
    std::size_t sent_entries;
  };
  // The rows are applied in turn to one run, so their order matters. Review keeps the draft phase
  // and only changes the activity. The first sent moves the phase and logs one entry, and the
  // second adds none. Done records who closed the run but leaves phase and activity as they were.
  const Step steps[] = {
      {"review", "draft", "Ready for you to read and send", "<none>", 0},
      {"sent", "sent", "Sent \u2014 waiting for your accountant", "<none>", 1},
      {"sent", "sent", "Sent \u2014 waiting for your accountant", "<none>", 1},
      {"done", "sent", "Sent \u2014 waiting for your accountant", "user", 1},
  };
  for (const auto& step : steps) {
    auto done = period_close::set_status_from_app(vault_, std::nullopt, "2026-05", step.status, std::nullopt);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(fm(run, "status"), step.status);
    EXPECT_EQ(fm(run, "phase"), step.phase) << step.status;
    EXPECT_EQ(fm(run, "current_activity"), step.activity) << step.status;
    EXPECT_EQ(fm(run, "closed_via"), step.closed_via);
    const std::string text = test::read_file(log);
    std::size_t entries = 0;
    // Searching on from one past the last hit counts each heading once and ends when find returns
    // npos.
    for (auto at = text.find("## Sent to accountant"); at != std::string::npos;
         at = text.find("## Sent to accountant", at + 1))
      ++entries;
    EXPECT_EQ(entries, step.sent_entries) << step.status;
  }
  // By the end the running draft step is done and has lost its "1/2" detail, while the step that
  // was already done is unchanged.
  EXPECT_EQ(fm(run, "steps"),
            R"([{"key":"collect","label":"C","state":"done"},{"key":"draft","label":"D","state":"done"}])");
  EXPECT_TRUE(test::read_file(log).starts_with("# Accountant correspondence \u2014 2026-05\n## Sent to accountant \u00b7 "));
  // No evidence was passed along with the status, so the entry holds this fixed line in place of a
  // quote.
  EXPECT_TRUE(test::read_file(log).ends_with("\n\n> Marked as sent.\n"));

  // The text is trimmed at both ends and the entry goes right after the last one, with a single
  // line break between them.
  ASSERT_TRUE(period_close::append_correspondence(vault_, std::nullopt, "2026-05", "Accountant reply", "  All fine. \n"));
  EXPECT_NE(test::read_file(log).find("> Marked as sent.\n## Accountant reply \u00b7 "), std::string::npos);
  EXPECT_TRUE(test::read_file(log).ends_with("\n\nAll fine.\n"));

  // Marking as sent needs an existing run: the period has one without books, but none in the set
  // named here.
  auto refused = period_close::mark_sent_with_evidence(vault_, std::string("shop"), "2026-05", "seen in Sent", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no run for period 2026-05 in books shop \u2014 check the period and books");
  // Evidence made of white space counts as missing. The run does exist in this case, so the
  // message can only come from the evidence check.
  auto blank = period_close::mark_sent_with_evidence(vault_, std::nullopt, "2026-05", "  \n", {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "say how you know it went (where you saw it after sending)");
}

TEST_F(PeriodCloseTest, ClosingOutsideDismissesOnlyThePeriodsOpenCards) {
  RunHeaderUpdate sent = with_status("sent");
  sent.steps = R"([{"key":"a","state":"running","detail":"x"}])";
  const fs::path run = write_run(std::nullopt, "2026-05", sent);
  const fs::path q = vault_ / "Registry" / "me" / "questions";
  // Writes a question card with the given extra keys and a fixed body, and returns its path.
  auto card = [&](std::string name, std::string keys) {
    return write_file(q / (name + ".md"), "---\nentity_type: question\n" + keys + "---\n\n# Question\n\nWhich?\n\n");
  };
  // Just this card meets all the conditions: open, the same period, no books and not a favour.
  // Each card below misses one of them.
  const auto same = card("same", "status: open\nperiod: 2026-05\n");
  // This card names a set, so closing the run that has no books must leave it open.
  const auto books = card("books", "status: open\nperiod: 2026-05\nbooks: ' shop '\n");
  const auto other = card("other", "status: open\nperiod: 2026-04\n");
  const auto favour = card("favour", "status: open\nperiod: 2026-05\nkind: favour\n");
  const auto answered = card("answered", "status: answered\nperiod: 2026-05\n");
  // Taken before the close and in the same order as the kept list below, because the two are
  // compared by index.
  const std::string untouched[] = {test::read_file(books), test::read_file(other), test::read_file(favour),
                                   test::read_file(answered)};

  auto closed = period_close::close_run(vault_, std::nullopt, "2026-05", period_close::kClosedOutsideNote);
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(fm(run, "status"), "done");
  // Unlike the status change from the app, this close also moves the phase to done.
  EXPECT_EQ(fm(run, "phase"), "done");
  EXPECT_EQ(fm(run, "closed_via"), "outside");
  EXPECT_EQ(fm(run, "steps"), R"([{"key":"a","state":"done"}])");
  EXPECT_EQ(fm(same, "status"), "dismissed");
  // The dismissal is added below the question as a section of its own, so the card's text
  // survives.
  EXPECT_NE(test::read_file(same).find("Which?\n\n## Dismissed ("), std::string::npos);
  EXPECT_TRUE(test::read_file(same).ends_with(")\n\nMarked closed by you \u2014 handled outside Tallyhand\n"));
  const fs::path kept[] = {books, other, favour, answered};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(test::read_file(kept[i]), untouched[i]) << kept[i];
}

TEST_F(PeriodCloseTest, PromotionMovesThePeriodFoldersIntoTheNewSet) {
  write_run(std::nullopt, "2026-05", with_status("done"));
  write_run(std::nullopt, "2026-Q1", with_status("done"));
  write_file(books_dir() / "attachments" / "a.pdf", "");
  write_file(books_dir() / "accountant.md", "---\nname: x\n---\nAnna does the books.\n");
  write_file(books_dir() / "shop" / "2026-Q1" / "run.md", "---\nperiod: 2026-Q1\n---\n");
  std::string prose_seen;
  const auto add_set = [&](std::string_view name, std::string_view prose) -> Result<fs::path> {
    prose_seen = std::string(prose);
    return write_file(books_dir() / "books" / (std::string(name) + ".md"), "---\nname: Shop\n---\n");
  };
  auto promoted = period_close::promote_period_folder(vault_, "shop", add_set);
  ASSERT_TRUE(promoted && promoted->has_value()) << (promoted ? "none" : promoted.error().display());
  // Only folders that really moved are reported: the quarter stays behind because the new set
  // already has a folder of that name.
  EXPECT_EQ((*promoted)->moved, std::vector<std::string>{"2026-05"});
  // The prose is the body of the accountant note without its front matter.
  EXPECT_EQ(prose_seen, "Anna does the books.\n");
  EXPECT_TRUE(fs::exists(books_dir() / "shop" / "2026-05" / "run.md"));
  EXPECT_TRUE(fs::exists(books_dir() / "2026-Q1" / "run.md"));  // its destination was taken
  EXPECT_TRUE(fs::exists(books_dir() / "attachments" / "a.pdf"));
  // A second promotion under another name succeeds with no value, even though the quarter is still
  // at the top level.
  auto again = period_close::promote_period_folder(vault_, "home", add_set);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
}

TEST_F(PeriodCloseTest, AnUnreadableCorrespondenceLogRefusesTheAppend) {
  const fs::path log = books_dir() / "2026-05" / "accountant-correspondence.md";
  fs::create_directories(log);  // a folder where the log should be cannot be read as text
  // An unreadable log must not be taken for a missing one, or the append would start a new log in
  // its place.
  EXPECT_FALSE(period_close::append_correspondence(vault_, std::nullopt, "2026-05", "Note", "x"));
  EXPECT_TRUE(fs::is_directory(log));
}

}  // namespace
}  // namespace qm
