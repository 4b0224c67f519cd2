// The life piece views over a small index in a zone ahead of UTC: a piece
// with its story, trail, children and linked photos; its back with what came
// in since it was written; and the life folder's readers beneath them.

#include "services/life/life_piece_views.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "registry/index.hpp"
#include "services/life/life_folders.hpp"
#include "services/life/life_readers.hpp"
#include "support/index_rows.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using life_periods::CivilDate;
using ::testing::ElementsAre;
using ::testing::Pair;

// The views take today as an argument, so a fixed date keeps answers independent of the clock. It
// also decides where an era that runs to the present ends.
constexpr CivilDate kToday{2025, 6, 1};

// Builds one small vault for each test: index rows, a photo note, a month note and an event note.
// The tests then add or rewrite notes and ask again, which works because the views read the notes
// at each call.
class LifePieceViewsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // Set before anything reads the index, since days and hours are worked out in local time. It
    // stays in force until the fixture is destroyed.
    zone.emplace("Europe/Stockholm");
    // The file_mtime values matter to the tests of the back. 2000000000 lies in 2033, long after
    // the entry's date of 4 March 2025, and 1 lies in 1970. So b.md and d.md count as changed
    // since the entry, and the other rows do not.
    file = root() / "index.sqlite";
    // Local times: 1 March 00:30 (UTC still 28 February), 31 March 23:30,
    // 1 April 00:30 (UTC still 31 March), 10 March 12:00 twice (a favourite
    // and its copy a second later), 3 March 09:00 (a memo).
    index = test::index_with_rows(root() / "Registry", file, {
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, file_mtime) VALUES ('a.md', 'photo', 1740785400, 'P1', 1)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, caption, file_mtime) VALUES ('b.md', 'photo', 1743456600, 'P2', 'A long caption indeed', 2000000000)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, file_mtime) VALUES ('c.md', 'photo', 1743460200, 'P3', 1)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, is_favorite, cloud_identifier, location_name, file_mtime) VALUES ('d.md', 'photo', 1741604400, 'P4', 1, 'CL4', 'Harbour', 2000000000)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, caption, cloud_identifier, file_mtime) VALUES ('e.md', 'photo', 1741604401, 'P5', 'A much longer caption than the favourite has', 'CL5', 1)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, file_mtime) VALUES ('f.md', 'voice_memo', 1740988800, 1)",
         });
    // The tests dereference the index without asking again. A fatal failure in SetUp keeps the
    // test body from running, so this check covers them.
    ASSERT_TRUE(index);
    // The row of P4 names d.md relative to the root. The original file name is not among the row's
    // columns, so it has to come from this note.
    write_file("d.md", "---\noriginal_filename: 'IMG_4.HEIC'\ncaption: x\n---\n");
    // The month links P4 and has a heading, an image, a paragraph with markup and an archive
    // section. Story, excerpt and working sections each keep a different part of it.
    write_file("Notes/life/months/2025/03.md",
               "---\nentry: drafted\nentry_title: The move\nentry_written_at: 2025-03-04\nphotos: [P4]\n---\n"
               "# March\n\n![the boat](photo:P4)\n\nWe moved **house**.\n\n## From the archive\nLots of photos.\n");
    // The file name does not follow from the start and end days, so the event's slug
    // 2025-03-10..2025-03-12 has to come from its front matter.
    write_file("Notes/life/events/2025/2025-03-10-move.md",
               "---\nrecord: event\ntitle: Moving day\nstart: 2025-03-10\nend: 2025-03-12\n---\nBoxes.\n");
  }

  fs::path notes() const { return root() / "Notes"; }
  // Needs the root as well as the notes folder, because the questions it reports lie under
  // Registry, beside Notes.
  std::optional<life_records::LifePieceBackAnswer> back(std::string_view key) {
    return life_piece_views::look_back(root(), notes(), &*index, key, kToday);
  }
  // Dereferences the answer unchecked, so call it only with a key that has a piece. Keys that give
  // no answer go through back() instead.
  std::vector<std::string> since_lines(std::string_view key) {
    std::vector<std::string> lines;
    const auto answer = back(key);
    for (const auto& item : answer->since) lines.push_back(item.what);
    return lines;
  }

  // Optional so that it can be built in SetUp, after the base class has made its environment.
  std::optional<test::ScopedTimeZone> zone;
  fs::path file;
  std::optional<registry::ReadOnlyIndex> index;
};

// Checks the readers by themselves: which local day a capture belongs to, how days add up over a
// span, and which photo stands for it.
TEST_F(LifePieceViewsTest, LocalDaysCountAndTheBestPhotoWins) {
  const auto march = *life_periods::parse_period("2025-03");
  const auto days = life_readers::daily_counts(*index, march);
  // 1 March counts by its local date; 1 April is left out though its UTC
  // time is 31 March.
  EXPECT_EQ(days.at("2025-03-01").photos, 1u);
  // 23:30 local on the last day still counts, so a span includes its end day right up to midnight.
  EXPECT_EQ(days.at("2025-03-31").photos, 1u);
  EXPECT_FALSE(days.contains("2025-04-01"));
  // The four photos are P1, P2, P4 and P5; P3 falls on 1 April. The one memo is f.md.
  EXPECT_EQ(life_readers::sum_counts_in_span(days, march), (life_records::PieceCounts{4, 1}));
  EXPECT_EQ(life_readers::sum_counts_in_span(days, *life_periods::parse_period("2025-03-20")),
            (life_records::PieceCounts{0, 0}));
  // The favourite without a caption beats the long caption of the same day.
  EXPECT_EQ(life_readers::best_photo_in_span(*index, *life_periods::parse_period("2025-03-10")), "P4");
  // A day without photos gives no value, not an empty identifier.
  EXPECT_EQ(life_readers::best_photo_in_span(*index, *life_periods::parse_period("2025-03-20")), std::nullopt);
}

// Follows one month through the whole view: its own summary, the way up, the pieces below it and
// the photos it links. The same key is then asked without an index, and the top piece and unknown
// keys close the test.
TEST_F(LifePieceViewsTest, APieceWithItsTrailChildrenAndLinkedPhotos) {
  const auto piece = life_piece_views::piece_view(notes(), &*index, "2025-03", kToday);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->piece.label, "March 2025");
  EXPECT_EQ(piece->piece.title, "The move");
  EXPECT_EQ(piece->piece.status, "drafted");
  EXPECT_EQ(piece->piece.counts, (life_records::PieceCounts{4, 1}));
  // The excerpt passes over the heading and the image paragraph and drops the bold marks. The
  // story below keeps image and marks, but loses the title line and the archive section, which
  // moves to working.
  EXPECT_EQ(piece->piece.excerpt, "We moved house.");
  EXPECT_EQ(piece->story, "![the boat](photo:P4)\n\nWe moved **house**.");
  ASSERT_EQ(piece->working.size(), 1u);
  EXPECT_EQ(piece->working[0][0], "From the archive");

  std::vector<std::string> trail;
  for (const auto& step : piece->trail) trail.push_back(step.slug + "=" + step.label);
  // The trail runs from the top down and stops above the piece itself, so its last step, 2025, is
  // also the parent.
  EXPECT_THAT(trail, ElementsAre("life=Your life", "2020s=The 2020s", "2025=2025"));
  EXPECT_EQ(piece->parent, "2025");

  // The named piece first, then the weeks that hold something, newest
  // first; a week without a photo of its own shows its best one.
  std::vector<std::string> children;
  // Each child becomes slug:photo count:first photo. W14 holds P2 on 31 March and P3 on 1 April
  // but counts 1, because counts are cut to the month. W10 has only the memo and still appears
  // with 0 photos; W12 and W13 hold nothing and are missing.
  for (const auto& child : piece->children)
    children.push_back(child.slug + ":" + std::to_string(child.counts.photos) + ":" +
                       (child.photos.empty() ? "" : child.photos[0]));
  EXPECT_THAT(children, ElementsAre("2025-03-10..2025-03-12:2:P4", "2025-W14:1:P2", "2025-W11:2:P4",
                                    "2025-W10:0:", "2025-W09:1:P1"));
  EXPECT_EQ(piece->children[0].title, "Moving day");

  // P5 has a cloud identifier too, but the piece does not link it, so it is no key here.
  EXPECT_THAT(piece->clouds, ElementsAre(Pair("P4", "CL4")));
  ASSERT_TRUE(piece->copies.contains("P4"));
  // P5 was taken one second after P4, at 1741604401 against 1741604400, and counts as a copy of
  // the same shot. Its identifier therefore joins the list of P4.
  EXPECT_THAT(piece->copies.at("P4"), ElementsAre("CL4", "CL5"));
  ASSERT_TRUE(piece->taken.contains("P4"));
  // The capture time comes from the index row and the name from the front matter of d.md.
  EXPECT_EQ(piece->taken.at("P4").at, 1741604400);
  EXPECT_EQ(piece->taken.at("P4").name, "IMG_4.HEIC");

  // Without an index the piece still answers, its counts zero.
  const auto bare = life_piece_views::piece_view(notes(), nullptr, "2025-03", kToday);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->piece.counts, (life_records::PieceCounts{0, 0}));
  // Cloud identifiers live in the index rows, so a null index leaves the map empty although the
  // note still links P4.
  EXPECT_TRUE(bare->clouds.empty());

  const auto life = life_piece_views::piece_view(notes(), &*index, "life", kToday);
  ASSERT_TRUE(life);
  // The whole life is the top piece: nothing lies above it, so it has neither parent nor trail.
  EXPECT_EQ(life->parent, std::nullopt);
  EXPECT_TRUE(life->trail.empty());
  // Three ways to have no piece: a word that is no period, an era in a vault without an eras note,
  // and a month past 12.
  for (const char* key : {"someday", "era-1", "2025-13"})
    EXPECT_FALSE(life_piece_views::piece_view(notes(), &*index, key, kToday)) << key;
}

// Changes the vault step by step and asks for the back again after each change. The order matters,
// since later expectations include the notes written earlier.
TEST_F(LifePieceViewsTest, TheBackTellsWhatCameInSinceTheEntry) {
  // No based-on record: the notes changed after the entry was written.
  EXPECT_THAT(since_lines("2025-03"),
              ElementsAre("2 photos added or changed (a new description or face tag counts too)"));
  // Holds only as long as no 03.based-on.json lies beside the month note; the loop below writes
  // one.
  EXPECT_FALSE(back("2025-03")->based_on);

  struct Case {
    int available;
    std::vector<std::string> lines;
  };
  // The record holds how many photos existed when the entry was written, and the index has 4 in
  // March. 4 - 1 gives 3 new, 4 - 3 gives 1. Equal numbers give no line, and neither does 9, where
  // the difference would fall below zero. The one memo is on record, so it adds nothing.
  for (const Case& c : {Case{1, {"3 new photos"}}, Case{3, {"1 new photo"}}, Case{4, {}}, Case{9, {}}}) {
    write_file("Notes/life/months/2025/03.based-on.json",
               "{\"written_at\": \"2025-03-04\", \"available\": {\"photo\": " + std::to_string(c.available) +
                   ", \"voice_memo\": 1}, \"used\": {}}");
    EXPECT_EQ(since_lines("2025-03"), c.lines) << c.available;
    EXPECT_TRUE(back("2025-03")->based_on);
  }
  // Without the record the back counts by file_mtime again, so the line about 2 photos returns
  // below.
  fs::remove(notes() / "life/months/2025/03.based-on.json");

  // Answers, clues and a week written again after the entry.
  write_file("Registry/me/questions/q1.md",
             "---\nslug: q1\nquestion: \"Who   took the boat photo on the tenth of March, the one by the harbour wall?\"\n"
             "period: 2025-03-10\nstatus: answered\nanswered_at: 2025-03-20T10:00:00Z\n---\n");
  // The period fits, but a dismissed question is left out of both the questions and the lines.
  write_file("Registry/me/questions/q2.md",
             "---\nslug: q2\nquestion: Skip me\nperiod: 2025-03\nstatus: dismissed\n---\n");
  // Lies outside March 2025, so it must not appear even though it is still open.
  write_file("Registry/me/questions/q3.md",
             "---\nslug: q3\nquestion: Another year\nperiod: 2024\nstatus: open\n---\n");
  write_file("Notes/life/clues/2025/20250401T000000-2025-03.md",
             "---\nrecord: clue\nabout: \"2025-03\"\nadded_at: \"2025-04-01T00:00:00+00:00\"\n---\n\nIt rained.\n");
  // Added on 1 March, before the entry of 4 March, so the entry could already know it. The clue of
  // 1 April comes after and is listed.
  write_file("Notes/life/clues/2025/20250301T000000-2025-03.md",
             "---\nrecord: clue\nabout: \"2025-03\"\nadded_at: \"2025-03-01T00:00:00+00:00\"\n---\n\nToo early.\n");
  // This week overlaps March and its entry is dated 1 May, later than the month's own, which makes
  // it news for the month.
  write_file("Notes/life/weeks/2025/W11.md", "---\nentry: drafted\nentry_written_at: 2025-05-01T08:00:00Z\n---\nBusy.\n");
  const auto answer = back("2025-03");
  ASSERT_TRUE(answer);
  std::vector<std::string> questions;
  for (const auto& q : answer->questions) questions.push_back(q.slug + ":" + q.status);
  // q1 is about a single day, 10 March, and still belongs to the month that contains it.
  EXPECT_THAT(questions, ElementsAre("q1:answered"));
  // The run of spaces in the question folds to one, and the text is cut to 68 characters before
  // the ellipsis.
  EXPECT_THAT(since_lines("2025-03"),
              ElementsAre("2 photos added or changed (a new description or face tag counts too)",
                          "An answer: Who took the boat photo on the tenth of March, the one by the harbou\u2026",
                          "Something you added: It rained.", "Week 11, 2025 was written again"));
  EXPECT_EQ(answer->rows_title, "Week by week");
  // Nothing is connected in this vault's configuration.
  EXPECT_THAT(answer->not_connected, ElementsAre("apple_health", "transactions", "whatsapp", "telegram", "git"));
  EXPECT_TRUE(answer->trails.empty());
  ASSERT_FALSE(answer->rows.empty());
  // Rows run from the oldest week on, while the children of the same piece come newest first.
  EXPECT_EQ(answer->rows[0].slug, "2025-W09");
  EXPECT_EQ(answer->rows[0].detail, "1 photo");

  // An entry without a written-at time has nothing new since.
  write_file("Notes/life/months/2025/03.md", "---\nentry: drafted\n---\nText.\n");
  // With no time to compare against, the changed photos, the answer, the clue and the week of
  // before no longer make lines.
  EXPECT_TRUE(since_lines("2025-03").empty());
  EXPECT_FALSE(back("nonsense"));

  // A day's back goes hour by hour.
  const auto day = back("2025-03-10");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->rows_title, "Hour by hour");
  // Hours without anything get no row. P4 and P5, a second apart, share the 12:00 row, which is
  // local time for 11:00 UTC, and the place comes from P4 alone.
  ASSERT_EQ(day->rows.size(), 1u);
  EXPECT_EQ(day->rows[0].label, "12:00");
  EXPECT_EQ(day->rows[0].detail, "2 photos \u00B7 Harbour");
}

// Checks how index rows, configured sources and the based-on record meet in the trails: the rows
// give the counts, the configuration says which sources are on, and the record says how much the
// entry used.
TEST_F(LifePieceViewsTest, TheBackCountsTheTrailsOfConnectedSources) {
  // In March (local days): two work-log entries, three commits of an
  // enabled git source, one message of a paused WhatsApp source, one day
  // of phone health; a commit of 1 April lies outside the span.
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
  // time_log_name ties a breadcrumb to its source: breadcrumb- followed by the source's id. Of the
  // four g1 rows, 1743456600 is 31 March 23:30 local and counts, while 1743460200 is 1 April 00:30
  // and does not, which leaves three.
  for (const char* row : {
           "('w1.md#entry-0', 'time_entry', 1741000000, 'work')", "('w1.md#entry-1', 'time_entry', 1741100000, 'work')",
           "('g.json#entry-0', 'breadcrumb', 1741000000, 'breadcrumb-g1')",
           "('g.json#entry-1', 'breadcrumb', 1741200000, 'breadcrumb-g1')",
           "('g.json#entry-2', 'breadcrumb', 1743456600, 'breadcrumb-g1')",
           "('g.json#entry-3', 'breadcrumb', 1743460200, 'breadcrumb-g1')",
           "('m.json#entry-0', 'breadcrumb', 1741000000, 'breadcrumb-m1')",
           "('h.json#entry-0', 'breadcrumb', 1741000000, 'breadcrumb-apple-health-iphone')"})
    db.exec(std::string("INSERT INTO registry_items (file_path, item_type, captured_at, time_log_name) VALUES ") + row);
  // No configured source below stands for Apple Health. It shows up through this folder and its
  // index row alone.
  write_file("Notes/parsed-time-logs/breadcrumb-apple-health-iphone/data.json", "{}");
  auto config = config_service::load_config_or_defaults();
  // The fourth value switches a source on or off. m1 is off, so its message gets no trail and
  // whatsapp stays among the kinds not connected.
  config.breadcrumb_sources = {
      {"g1", "me", "", true, BreadcrumbGitLogFile{"git.log", "site"}, "Site", std::nullopt},
      {"m1", "me", "", false, BreadcrumbWhatsApp{}, "Chats", std::nullopt}};
  // look_back gets no configuration as an argument, so the sources have to be saved before it is
  // called.
  ASSERT_TRUE(config_service::save_config(config));
  // One used work-log note is recorded, w1, while the index holds two entries of it. That is why
  // the trail below reads 2 counted and 1 used.
  write_file("Notes/life/months/2025/03.based-on.json",
             "{\"written_at\": \"2025-03-04\", \"available\": {}, \"used\": {\"time_entry\": [\"w1\"]}}");

  const auto answer = back("2025-03");
  ASSERT_TRUE(answer);
  std::vector<std::string> trails;
  // A dash stands for a trail without a used number, which is different from a used number of
  // zero.
  for (const auto& t : answer->trails)
    trails.push_back(fmt::format("{}={}:{}:{}", t.key, t.label, t.count, t.used ? std::to_string(*t.used) : "-"));
  EXPECT_THAT(trails, ElementsAre("time_entry=Work log:2:1", "apple_health=Apple Health:1:-", "git=Code history:3:-"));
  EXPECT_THAT(answer->not_connected, ElementsAre("transactions", "whatsapp", "telegram"));

  // A span without trail records lists none; without an index neither.
  EXPECT_TRUE(back("2025-02")->trails.empty());
  EXPECT_TRUE(life_piece_views::look_back(root(), notes(), nullptr, "2025-03", kToday)->trails.empty());
}

// Plain functions that need neither vault nor index, hence no fixture.
TEST(LifeWordingTest, WrittenAtNounsAndKindLabels) {
  // Surrounding spaces are dropped, and a bare date means midnight UTC, whatever the local zone.
  EXPECT_EQ(life_readers::parse_written_at(" 2025-03-04 "), 1741046400);
  // 10:00 at +02:00 is 08:00 UTC, so eight hours after that midnight.
  EXPECT_EQ(life_readers::parse_written_at("2025-03-04T10:00:00+02:00"), 1741046400 + 8 * 3600);
  EXPECT_EQ(life_readers::parse_written_at("soon"), std::nullopt);
  struct Noun {
    const char* type;
    std::uint64_t count;
    const char* noun;
  };
  // Zero takes the plural. A type without wording of its own has its underscore turned into a
  // space, and an empty type stays empty instead of becoming a lone s.
  for (const Noun& n : {Noun{"photo", 1, "photo"}, Noun{"photo", 0, "photos"}, Noun{"voice_memo", 2, "voice memos"},
                        Noun{"time_entry", 1, "work-log entry"}, Noun{"breadcrumb", 3, "breadcrumb"},
                        Noun{"", 2, ""}, Noun{"chat_line", 1, "chat line"}})
    EXPECT_EQ(life_readers::count_noun(n.type, n.count), n.noun) << n.type;
  EXPECT_EQ(life_readers::breadcrumb_kind_label("git"), "Code history");
  EXPECT_EQ(life_readers::breadcrumb_kind_label("transactions"), "Card payments");
  // A kind without a label comes back as it was given.
  EXPECT_EQ(life_readers::breadcrumb_kind_label("slack"), "slack");
}

// These readers need only the notes on disk, so no index or time zone is set up.
class LifeFoldersTest : public test::TempEnvTest {};

TEST_F(LifeFoldersTest, ChaptersEventsAndEntryFiles) {
  // Lost years has no year under its heading and is passed over without using up a number: School
  // is era-1, Work era-2 and Now era-3. What follows the blank line under Work's years does not
  // become its text.
  write_file("Notes/life/eras.md",
             "---\ntitle: Eras\n---\n# My life\n\n## School\n*1990 – 1998*\nLessons.\n\n## Lost years\nno year here\n\n"
             "## Work\n2004-2010\n\n**2008** was hard.\nNot in a chapter.\n\n## Now\n*August 2019 – present*\nHere.\n");
  const auto eras = life_folders::read_eras(root() / "Notes", kToday);
  std::vector<std::string> seen;
  for (const auto& era : eras)
    seen.push_back(era.period.name + " " + era.title + " " + life_periods::format_date(era.period.first) + ".." +
                   life_periods::format_date(era.period.last) + " [" + era.text + "]");
  // Newest first, though numbered from the oldest. Eras cover whole years: August 2019 starts on 1
  // January 2019, and present ends on the last day of the year of kToday.
  EXPECT_THAT(seen, ElementsAre("era-3 Now 2019-01-01..2025-12-31 [Here.]", "era-2 Work 2004-01-01..2010-12-31 []",
                                "era-1 School 1990-01-01..1998-12-31 [Lessons.]"));
  // A missing eras note means no eras, not an error.
  EXPECT_TRUE(life_folders::read_eras(root() / "Elsewhere", kToday).empty());

  // Without an end the event lasts one day, so its name repeats the start on both sides.
  write_file("Notes/life/events/2025/one.md", "---\nstart: 2025-06-01\n---\n");
  write_file("Notes/life/events/2024/two.md", "---\nstart: 2024-01-01\nend: 2024-01-05\ntitle: Trip\n---\nBody\n");
  // An end before the start drops the event, as does a note without front matter, so two of the
  // four files remain. They come newest first.
  write_file("Notes/life/events/2024/bad.md", "---\nstart: 2024-01-09\nend: 2024-01-01\n---\n");
  write_file("Notes/life/events/2024/none.md", "No front matter.\n");
  const auto events = life_folders::list_event_pieces(root() / "Notes");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].period.name, "2025-06-01..2025-06-01");
  EXPECT_EQ(events[1].title, "Trip");

  struct PathCase {
    const char* key;
    const char* path;
  };
  // The path follows from the period alone, whether or not a note exists there. A range joins its
  // days with a hyphen in the file name instead of two dots, and the whole life has no note path.
  for (const PathCase& c : {PathCase{"2025-06-01", "life/days/2025/06/01.md"}, PathCase{"1990s", "life/decades/1990s.md"},
                            PathCase{"2024", "life/years/2024.md"}, PathCase{"2024-03", "life/months/2024/03.md"},
                            PathCase{"2021-W01", "life/weeks/2021/W01.md"}, PathCase{"2024-Q2", "life/periods/2024-Q2.md"},
                            PathCase{"2024-01-01..2024-01-05", "life/events/2024/2024-01-01-2024-01-05.md"},
                            PathCase{"life", ""}}) {
    const auto period = life_periods::parse_period(c.key);
    ASSERT_TRUE(period) << c.key;
    const auto path = life_folders::life_span_path("N", *period);
    // An empty expected path means that no path may come back; otherwise the notes folder N is put
    // in front.
    EXPECT_EQ(path ? path->generic_string() : "", *c.path ? std::string("N/") + c.path : "") << c.key;
  }

  // Eras and events resolve to their notes; an unknown era does not; a
  // range without an event note has no note of its own yet.
  EXPECT_EQ(life_folders::resolve_period(root() / "Notes", "era-2", events, eras)->title, "Work");
  EXPECT_FALSE(life_folders::resolve_period(root() / "Notes", "era-9", events, eras));
  // Found through the event's days, not its file name: the note is two.md, not the path a new note
  // would get.
  EXPECT_EQ(life_folders::resolve_period(root() / "Notes", "2024-01-01..2024-01-05", events, eras)->body, "Body\n");
  const auto other = life_folders::resolve_period(root() / "Notes", "2023-01-01..2023-01-02", events, eras);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->note_path, std::nullopt);
}

}  // namespace
}  // namespace qm
