// The importers' writers and readers: day notes and data files, offsets,
// git log lines and bank CSV exports.

#include "services/importers/importers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "codec/codec.hpp"
#include "models/app_config.hpp"
#include "services/importers/git_history.hpp"
#include "services/importers/transactions.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"
#include "utils/vault_paths.hpp"

namespace qm::importers {
namespace {
namespace fs = std::filesystem;

// Lower-case hex of the MD5, two digits a byte and so 32 characters. It is worked out here with
// OpenSSL so that the stored source_hash is compared with a value the writers did not produce.
std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i)
    out += fmt::format("{:02x}", digest[i]);
  return out;
}

class ImportersTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    test::write_vault_config(root() / "vault");
    folders_ = {root() / "vault" / "Registry", root() / "vault" / "Notes"};
  }
  // The configuration cache outlives the test's folder: the next test
  // starts without this one's record.
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  // Reads the data file back through the typed record. A file that does not parse is recorded as a
  // failure and gives an empty list, so the calling test goes on to its own comparison.
  std::vector<BreadcrumbEntry> stored(const std::string& id) {
    auto data = codec::from_json<breadcrumb_records::DataJson>(
        test::read_file(data_file(folders_.notes_dir, id)));
    EXPECT_TRUE(data) << data.error().display();
    return data ? data->entries : std::vector<BreadcrumbEntry>{};
  }

  Folders folders_;
  BreadcrumbSource source_{"s1",    "me",        "", true, BreadcrumbTransactions{"", "Joint"},
                           "Joint", std::nullopt};
};

TEST_F(ImportersTest, DayNotesShowLocalTimesAndHoursInTimeOrder) {
  // The order follows the instant, not the clock shown: 08:00, 08:01 and 11:00 UTC print as 10:00,
  // 09:31 and 01:00 in their own offsets. Negative hours leave the bracket out, while 0.04 keeps
  // it and rounds to [0.0h].
  const std::vector<BreadcrumbEntry> day = {
      {1714557600 + 3600, "S", "d", "2024-05-01", 1.26, "later", "-1000"},
      {1714550400, "S", "d", "2024-05-01", 0.04, "first", "+0200"},
      {1714550400 + 60, "S", "d", "2024-05-01", -1, "second", "+0130"},
  };
  EXPECT_EQ(render_day_note(day, source_, "transactions/joint", "2024-05-01", "\nextra\n"),
            "---\ntype: breadcrumbs\nsource: transactions/joint\nlabel: Joint\ndate: 2024-05-01\n"
            "identity: me\nsource_id: s1\n---\n\n"
            "- 10:00 (+0200) [0.0h] first\n"
            "- 09:31 (+0130) second\n"
            "- 01:00 (-1000) [1.3h] later\n"
            "\nextra\n");
  BreadcrumbSource odd = source_;
  // A line break in a label must not open a front matter line of its own, or the label could set
  // another field of the note.
  odd.label = "a: b\nsource: evil";
  const std::string note = render_day_note({}, odd, "git", "2024-05-01", std::nullopt);
  EXPECT_EQ(note.find("\nsource: evil"), std::string::npos) << note;
}

TEST_F(ImportersTest, OffsetsAndMomentsRead) {
  // "+0130" is 1 * 3600 + 30 * 60 = 5400. Text that does not read is not an error here: "+05"
  // gives 0, and in "+x530" the hours count as nothing while the 30 minutes still give 1800.
  const std::pair<const char*, std::int32_t> offsets[] = {
      {"+0130", 5400}, {"-0500", -18000}, {"Z", 0}, {"+01:00", 3600}, {"+05", 0}, {"+x530", 1800}};
  for (const auto& [text, seconds] : offsets)
    EXPECT_EQ(utc_offset_seconds(text), seconds) << text;
  // The offset is taken off to reach UTC: 23:30 at -05:00 is 04:30 on 6 March, and 01:15 at +05:30
  // is 19:45 on 5 March. A fraction of a second is dropped, and a space may stand in place of the
  // T.
  EXPECT_EQ(parse_rfc3339("2024-03-05T23:30:00-05:00")->unix_seconds, 1709699400);
  EXPECT_EQ(parse_rfc3339("2024-03-06T01:15:00.5+05:30")->unix_seconds, 1709667900);
  EXPECT_EQ(parse_rfc3339("2024-03-06 01:15:00Z")->offset_seconds, 0);
  // A time without an offset is refused, since it names no single instant, and so is a day the
  // calendar does not have.
  for (const char* bad : {"2024-03-06T01:15:00", "2024-02-30T00:00:00Z", "yesterday", ""})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  // The sign belongs to the whole offset: 19800 seconds are 5 hours and 30 minutes, written once
  // behind one minus.
  EXPECT_EQ(offset_text(-19800), "-0530");
}

TEST_F(ImportersTest, WritersReplaceMergeByDayOrAddNewEntriesOnly) {
  // An empty batch returns zero and leaves the disk alone, without even creating the notes folder.
  EXPECT_EQ(*write_entries({}, {}, source_, folders_, "k", Merge::Replace), 0u);
  EXPECT_FALSE(fs::exists(folders_.notes_dir));

  const BreadcrumbEntry a{100, "S", "d", "2024-05-01", 0, "a", "+0000"},
      b{200, "S", "d", "2024-05-02", 0, "b", "+0000"},
      c{300, "S", "d", "2024-05-02", 0, "c", "+0000"};
  // Replace keeps the batch in the order given. The merge test below relies on this to put an
  // unsorted file in place.
  EXPECT_EQ(*write_entries({c, a, b}, {}, source_, folders_, "k", Merge::Replace), 3u);
  EXPECT_EQ(stored("s1"), (std::vector{c, a, b}));

  const BreadcrumbEntry d{250, "S", "d", "2024-05-02", 0, "d", "+0000"};
  // The batch touches 2024-05-02, so b and c of that day give way to d, while a of the day before
  // stays.
  EXPECT_EQ(*write_entries({d}, {}, source_, folders_, "k", Merge::ByDay), 1u);
  EXPECT_EQ(stored("s1"), (std::vector{a, d}));
  // The count returned is the size of the batch, not the number of entries added: d is already in
  // the file and is not stored twice, yet the result is 2.
  EXPECT_EQ(*write_entries({d, b}, {}, source_, folders_, "k", Merge::ByEntry), 2u);
  EXPECT_EQ(stored("s1"), (std::vector{a, b, d}));
  // The day note of a touched day holds every entry the file keeps for it.
  auto notes = folders_.registry_dir / *vault_paths::get_current_identity_folder() / "breadcrumbs";
  // Entry d came with the earlier write and b with this one, so the note must be made from the
  // merged list. Second 250 shows as 00:04, and zero hours print no bracket.
  EXPECT_NE(test::read_file(notes / "k" / "2024-05-02.md").find("b\n- 00:04 (+0000) d\n"),
            std::string::npos);

  // The hash is the MD5 of the compact entries text the file holds.
  auto data = *codec::from_json<breadcrumb_records::DataJson>(
      test::read_file(data_file(folders_.notes_dir, "s1")));
  EXPECT_EQ(data.metadata.source_path, "breadcrumb-s1");
  EXPECT_EQ(data.metadata.source_hash.size(), 32u);
  EXPECT_TRUE(data.metadata.timestamp.ends_with("+00:00"));

  // A data file that does not read stops a merge and keeps the file.
  write_file(data_file(folders_.notes_dir, "s1"), "not json");
  auto refused = write_entries({d}, {}, source_, folders_, "k", Merge::ByEntry);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Failed to read "))
      << refused.error().message();
  EXPECT_EQ(test::read_file(data_file(folders_.notes_dir, "s1")), "not json");

  auto config = *config_service::load_config();
  // This comes last because the saved configuration has no active identity from here on, and
  // writes are then refused.
  config.active_identity_id.reset();
  ASSERT_TRUE(config_service::save_config(config));
  EXPECT_EQ(write_entries({a}, {}, source_, folders_, "k", Merge::Replace).error().message(),
            kNoIdentity);
}

// The merge streams a file in time order and merges in memory one that is
// not: both give the same list, entries of one time kept in order (the
// file's first), repeats of the file or of the batch left out; the file's
// bytes are those of the record written whole, its hash that of its entries.
TEST_F(ImportersTest, MergesOfSortedAndUnsortedFilesAgree) {
  // The day is derived from the time at offset zero, so the two cannot disagree: 100 falls on
  // 1970-01-01, 90000 on 01-02 and 200000 on 01-03.
  auto e = [](std::int64_t ts, const char* detail, const char* text) {
    return BreadcrumbEntry{ts, "S", detail, day_text_at(ts, 0), 0, text, "+0000"};
  };
  const std::vector<BreadcrumbEntry> file = {e(100, "d", "a"), e(100, "d", "b"), e(90000, "d", "c")};
  // The batch holds one entry the file already has (b), one twice over (f), and one that differs
  // from the file's a in its detail alone, which must count as a new entry.
  const std::vector<BreadcrumbEntry> batch = {e(100, "d", "b"), e(100, "d", "z"), e(50, "d", "f"),
                                              e(50, "d", "f"),  e(100, "x", "a"), e(200000, "d", "g")};
  struct Case {
    Merge merge;
    std::vector<BreadcrumbEntry> expected;
  };
  // By entry, the second f and the known b are dropped, and at time 100 the file's a and b stand
  // before the batch's z and x. By day, repeats within the batch stay, so f appears twice; the
  // file's a goes with its day, and c stays because the batch has nothing on 01-02.
  const Case cases[] = {
      {Merge::ByEntry,
       {e(50, "d", "f"), e(100, "d", "a"), e(100, "d", "b"), e(100, "d", "z"), e(100, "x", "a"),
        e(90000, "d", "c"), e(200000, "d", "g")}},
      // The batch's days (1970-01-01 and 01-03) replace the file's.
      {Merge::ByDay,
       {e(50, "d", "f"), e(50, "d", "f"), e(100, "d", "b"), e(100, "d", "z"), e(100, "x", "a"),
        e(90000, "d", "c"), e(200000, "d", "g")}},
  };
  for (const auto& c : cases) {
    for (bool sorted : {true, false}) {
      std::vector<BreadcrumbEntry> start = file;
      // Moves c to the front, giving c, a, b. That breaks the time order but keeps a before b, so
      // the expected list is the same for both starts.
      if (!sorted) std::ranges::rotate(start, start.end() - 1);
      ASSERT_TRUE(write_entries(start, {}, source_, folders_, "k", Merge::Replace));
      auto written = write_entries(batch, {}, source_, folders_, "k", c.merge);
      ASSERT_TRUE(written) << written.error().display();
      // Six in both modes, though the merge by entry leaves two of the batch out.
      EXPECT_EQ(*written, batch.size());
      EXPECT_EQ(stored("s1"), c.expected) << static_cast<int>(c.merge) << sorted;
      const std::string text = test::read_file(data_file(folders_.notes_dir, "s1"));
      auto data = *codec::from_json<breadcrumb_records::DataJson>(text);
      // Reading the file and writing it again must give the same bytes, which ties the merged
      // output to the codec's pretty style. The hash below is taken over the compact style
      // instead, so it does not depend on the file's layout.
      EXPECT_EQ(codec::to_json(data, codec::JsonStyle::Pretty), text);
      EXPECT_EQ(data.metadata.source_hash,
                md5_hex(codec::to_json(c.expected)));
      // The temporary file beside the data file must be gone once the merge is done.
      EXPECT_FALSE(fs::exists(data_file(folders_.notes_dir, "s1").replace_extension("tmp-write")));
    }
  }
}

TEST_F(ImportersTest, PathsFromSettingsMustLieOutsideTheDaemonsOwnFolders) {
  const fs::path config = *config_service::config_file_path();
  auto refused = resolve_outside_path(config.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), config.string() + " lies in the daemon's own folders");
  // A link from outside into them is refused as well.
  fs::create_symlink(config, root() / "innocent.csv");
  // The link's own path lies outside the daemon's folders, so the check has to follow it to its
  // target. An accepted path comes back in canonical form, as the next lines show.
  EXPECT_FALSE(resolve_outside_path((root() / "innocent.csv").string()));
  const fs::path csv = write_file("bank/ok.csv", "x");
  EXPECT_EQ(*resolve_outside_path(csv.string()), fs::canonical(csv));
  // The importer reports the refused path in the same "Could not read" form as a missing file.
  source_.source_type = BreadcrumbTransactions{(root() / "innocent.csv").string(), "x"};
  EXPECT_TRUE(run_importer(source_, folders_).error().message().starts_with("Could not read "));
}

TEST_F(ImportersTest, GitLinesSplitFromBothEndsAndFilterByAuthor) {
  using git_history::LineFormat;
  // One line and what it should give. An empty date or tz means that the field is not compared.
  struct Case {
    const char* line;
    LineFormat format;
    std::optional<std::string> author;
    std::optional<std::string> text;  // none: no entry
    const char* date = "";
    const char* tz = "";
  };
  // In a log file line the hash and date are cut from the front and the mail from the back, so "a
  // | b" keeps its bar. Lacking a mail, a line passes without an author filter and fails with one;
  // the match minds case. Git output puts the mail before the subject and separates by 0x1f. That
  // literal is split after \x1f because the digits of the year would otherwise be read as part of
  // the escape. The date stays local: h1 is 5 March though already the 6th in UTC.
  const Case cases[] = {
      {"h1|2024-03-05T23:30:00-05:00|Fix|me@x", LineFormat::LogFile, std::nullopt, "Fix",
       "2024-03-05", "-0500"},
      {"h2|2024-03-06T01:15:00+05:30|a | b|me@x", LineFormat::LogFile, "me@x", "a | b",
       "2024-03-06", "+0530"},
      {"h3|2024-03-06T01:15:00+05:30|no mail", LineFormat::LogFile, std::nullopt, "no mail"},
      {"h4|2024-03-06T01:15:00+05:30|no mail", LineFormat::LogFile, "me@x", std::nullopt},
      {"h5|2024-03-06T01:15:00+05:30|case|Me@x", LineFormat::LogFile, "me@x", std::nullopt},
      {"h1|2024-03-06T01:15:00+05:30|repeat|me@x", LineFormat::LogFile, std::nullopt, std::nullopt},
      {"h6|yesterday|x|me@x", LineFormat::LogFile, std::nullopt, std::nullopt},
      {"h7|only two", LineFormat::LogFile, std::nullopt, std::nullopt},
      {"h8\x1f"
       "2024-03-06T01:15:00Z\x1fme@x\x1fpipe | kept",
       LineFormat::GitOutput, "me@x", "pipe | kept", "2024-03-06", "+0000"},
  };
  // Shared by the whole loop, so the order of the cases matters: the second h1 gives no entry
  // because the first one is already in the set.
  std::unordered_set<std::string> seen;
  for (const auto& c : cases) {
    auto e = git_history::parse_line(c.line, c.format, c.author, "repo", seen);
    ASSERT_EQ(e.has_value(), c.text.has_value()) << c.line;
    if (!e) continue;
    EXPECT_EQ(e->text, *c.text) << c.line;
    EXPECT_EQ(e->source, "Git");
    EXPECT_EQ(e->source_detail, "repo");
    if (*c.date) {
      EXPECT_EQ(e->date, c.date) << c.line;
    }
    if (*c.tz) {
      EXPECT_EQ(e->tz, c.tz) << c.line;
    }
  }
}

TEST_F(ImportersTest, BankAmountsTimesAndDatesRead) {
  // With both separators present the last one is the decimal sign; a lone one before three digits
  // groups thousands, so "1.234" is 1234. A minus may lead, trail, be U+2212 or be written as
  // brackets. "0,00" reads as zero, which differs from no amount at all.
  const std::pair<const char*, std::optional<double>> amounts[] = {
      {"1 234,56", 1234.56}, {"1.234,56", 1234.56}, {"1,234.56", 1234.56},
      {"12,50-", -12.5},     {"(12.50)", -12.5},    {"\u22127,00", -7.0},
      {"1.234", 1234},       {"1,234", 1234},       {"+5", 5},
      {"EUR", std::nullopt}, {"0,00", 0},           {"-12,50", -12.5},
      {"", std::nullopt}};
  for (const auto& [text, value] : amounts)
    EXPECT_EQ(transactions::parse_amount(text), value) << text;
  // Hours may have one digit but minutes need two, and a separator is required. Seconds and a zone
  // suffix are accepted and ignored: "09:15:00+02:00" stays 9:15 and is not shifted.
  const std::pair<const char*, std::optional<std::pair<int, int>>> times[] = {
      {"14:30", std::pair{14, 30}},
      {"14.30", std::pair{14, 30}},
      {"7:05:59", std::pair{7, 5}},
      {"14:30Z", std::pair{14, 30}},
      {"09:15:00+02:00", std::pair{9, 15}},
      {"1430", std::nullopt},
      {"14:3", std::nullopt},
      {"24:00", std::nullopt}};
  for (const auto& [text, value] : times)
    EXPECT_EQ(transactions::parse_time(text), value) << text;
  using D = std::tuple<int, unsigned, unsigned>;
  // A slashed date is read day first, so 03/04 is 3 April; 12/25 has no such reading and falls
  // back to month first. Two-digit years land in the 2000s. A date followed by a time is not a
  // date here.
  const std::pair<const char*, std::optional<D>> dates[] = {
      {"03/04/2024", D{2024, 4, 3}},   {"12/25/2024", D{2024, 12, 25}},
      {"25/12/2024", D{2024, 12, 25}}, {"01.02.24", D{2024, 2, 1}},
      {"01.02.2024", D{2024, 2, 1}},   {"2024-3-1", D{2024, 3, 1}},
      {"20240301", D{2024, 3, 1}},     {"1.2.24 10:00", std::nullopt},
      {"2024-02-30", std::nullopt}};
  for (const auto& [text, value] : dates)
    EXPECT_EQ(transactions::parse_date(text), value) << text;
  // Inside quotes a separator is plain text and a doubled quote stands for one. Blanks around a
  // field are dropped, and the last separator still opens an empty fourth field.
  EXPECT_EQ(transactions::split_csv_line(R"(a;"b;""c""" ; ;)", ';'),
            (std::vector<std::string>{"a", "b;\"c\"", "", ""}));
}

TEST_F(ImportersTest, BankExportsOfSeveralLayoutsImport) {
  // Bank exports carry local times without a zone, so the zone is fixed here; otherwise the
  // offsets and moments below would depend on the machine running the test.
  test::ScopedTimeZone zone("Europe/Stockholm");
  struct Case {
    std::string name, bytes;
    std::vector<std::string> texts;  // in time order
    std::string detail_of_first;
  };
  // Longer than the importer keeps: "Received 1.00: " takes 15 characters and the expected 185
  // bring the text to 200.
  const std::string long_text(250, 'x');
  // A row with a date alone gets "day" added to its detail, while one with a time does not.
  // "Total,4" has no date and gives no entry, nor does the row that fills both debit and credit.
  // Clocks in this zone jump from 02:00 to 03:00 on 2024-03-31, so 02:30 does not exist that day;
  // the row is kept with offset +0000.
  const Case cases[] = {
      {"bom",
       "\xEF\xBB\xBF"
       "Date;Description;Amount\n2024-03-01;Coffee;-3,50\n",
       {"Paid 3.50: Coffee"},
       "Joint \u00b7 day"},
      {"latin1",
       "P\xE4iv\xE4m\xE4\xE4r\xE4;M\xE4\xE4r\xE4;Saaja/Maksaja\n1.3.2024;-5,00;K\xE4pp\xE4\n",
       {"Paid 5.00: K\u00e4pp\u00e4"},
       "Joint \u00b7 day"},
      {"quoted",
       "Datum,Tid,Belopp,Valuta,Text\n2024-03-01,14:05,\"1 200,00\",SEK,L\u00f6n\n",
       {"Received 1200.00 SEK: L\u00f6n"},
       "Joint"},
      {"header after notes",
       "Account 123\nBalance\nDate,Amount,Text\n2024-03-02,5,B\n2024-03-01T08:30:00,-1,A\n"
       "Total,4\n",
       {"Paid 1.00: A", "Received 5.00: B"},
       "Joint"},
      {"debit credit",
       "Date;Debit;Credit;Text\n2024-03-01;45,00;;Out\n2024-03-02;;45,00;In\n"
       "2024-03-03;0,00;45,00;Skipped\n",
       {"Paid 45.00: Out", "Received 45.00: In"},
       "Joint \u00b7 day"},
      {"skipped hour",
       "Date;Time;Amount;Text\n2024-03-31;02:30;1;Spring\n",
       {"Received 1.00: Spring"},
       "Joint"},
      {"long",
       "Date;Amount;Text\n2024-03-01;1;" + long_text + "\n",
       {"Received 1.00: " + long_text.substr(0, 185)},
       "Joint \u00b7 day"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path csv = write_file("bank/" + c.name + ".csv", c.bytes);
    BreadcrumbSource source = source_;
    // The cases share one id and so one data file. The size check below holds because each import
    // leaves no entries of the case before it.
    source.id = "bank";
    // The blanks around the label must be trimmed, as the expected details begin with "Joint"
    // directly.
    source.source_type = BreadcrumbTransactions{csv.string(), "  Joint "};
    auto count = run_importer(source, folders_);
    ASSERT_TRUE(count) << c.name << ": " << count.error().display();
    auto entries = stored("bank");
    // Stops the test on a wrong size, since the loop and entries[0] below index both lists.
    ASSERT_EQ(entries.size(), c.texts.size()) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(entries[i].text, c.texts[i]) << c.name;
    EXPECT_EQ(entries[0].source_detail, c.detail_of_first) << c.name;
    EXPECT_EQ(entries[0].source, "Transactions");
    if (c.name == "skipped hour") {
      EXPECT_EQ(entries[0].tz, "+0000");
    }
  }
  // Local midnight in the machine's zone, with its offset.
  auto entries = stored("bank");
  EXPECT_EQ(entries[0].tz, "+0100");
  EXPECT_EQ(entries[0].ts, 1709247600);  // 2024-03-01T00:00:00+01:00
  // The folder name comes from the label, trimmed and in lower case.
  EXPECT_TRUE(fs::exists(folders_.registry_dir / *vault_paths::get_current_identity_folder() /
                         "breadcrumbs" / "transactions" / "joint" / "2024-03-01.md"));

  std::string late;
  for (int i = 0; i < 15; ++i)
    late += "note\n";
  source_.source_type =
      BreadcrumbTransactions{write_file("bank/late.csv", late + "Date;Amount\n").string(), ""};
  EXPECT_EQ(run_importer(source_, folders_).error().message(),
            "No header row with a date and an amount: is this a bank's CSV export?");
  source_.source_type = BreadcrumbTransactions{(root() / "missing.csv").string(), ""};
  EXPECT_TRUE(run_importer(source_, folders_).error().message().starts_with("Could not read "));
}

}  // namespace
}  // namespace qm::importers
