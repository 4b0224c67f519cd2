#include "decisions/money_round.hpp"

#include <gtest/gtest.h>

namespace qm::money_round {
namespace {

const i18n::Locale kEnglish{"en", std::nullopt};

// A stand-in of the money screens' formats: no locale patterns, amounts as
// "€" and cents.
MoneyFormats test_formats() {
  return {[](const i18n::Locale&, int kind, std::int64_t year, std::int64_t month, std::int64_t day)
              -> std::optional<std::string> {
            if (kind != 0) return std::nullopt;
            return std::to_string(day) + "/" + std::to_string(month) + "/" + std::to_string(year);
          },
          [](std::int64_t cents, const i18n::Locale&) { return "€" + std::to_string(cents); }};
}

TEST(MoneyRound, FrontMatterValues) {
  EXPECT_EQ(yaml_value("---\nkind: a\nkind: b\n---\n", "kind"), "b");
  EXPECT_EQ(yaml_value("---\ntitle: \"Rent\"  # monthly\n---\n", "title"), "Rent");
  EXPECT_EQ(yaml_value("---\ntitle: 'Rent'  # monthly\n---\n", "title"), "'Rent'");
  EXPECT_EQ(yaml_value("---\nnote:   # only a comment\n---\n", "note"), "# only a comment");
  EXPECT_EQ(yaml_value("---\nurl: a:b\n---\n", "url"), "a:b");
  EXPECT_EQ(yaml_value("--- \r\nstatus: running\r\n", "status"), "running");
  EXPECT_FALSE(yaml_value("---", "status"));
  EXPECT_FALSE(yaml_value("---\nStatus: x\n---\n", "status"));
  EXPECT_FALSE(yaml_value("---\n---\nstatus: x\n", "status"));
}

TEST(MoneyRound, Body) {
  EXPECT_EQ(body_after_frontmatter("---\na: 1\n---\r\nline 1\r\nline 2\n"), "line 1\nline 2");
  EXPECT_EQ(body_after_frontmatter("---\na: 1\nnever closed\n"), "---\na: 1\nnever closed\n");
  EXPECT_EQ(body_after_frontmatter("plain\n"), "plain\n");
}

TEST(MoneyRound, Tables) {
  const auto lines = note_lines("intro\n| a | b |\n|---|:---:|\n| 1 | **2** |\n   | x |\n|\nafter\n| c |\n|===|\n");
  const auto table = read_table(lines, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->header, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{{"1", "**2**"}, {"x"}, {""}}));
  EXPECT_EQ(table->next_line, 6u);
  EXPECT_FALSE(read_table(lines, 0));
  EXPECT_FALSE(read_table(lines, 7));  // "|===|" is no separator
  EXPECT_FALSE(read_table(note_lines("| a |\n| a | b |\n"), 0));
  EXPECT_FALSE(read_table(note_lines("| a |\n|-\t-|\n"), 0));
  EXPECT_EQ(read_table(note_lines("| a |\n|-|\n| 1 |"), 0)->next_line, 3u);
  EXPECT_EQ(strip_emphasis(" **bold** and __under__ "), "bold and under");
  EXPECT_EQ(cell_or_empty(" \u2013 "), "");
  EXPECT_EQ(cell_or_empty("\u2014"), "");
  EXPECT_EQ(cell_or_empty("-"), "");
  EXPECT_EQ(cell_or_empty("--"), "--");
  EXPECT_EQ(money_path("/v/Notes/money", MoneyFile::BillFiles), std::filesystem::path("/v/Notes/money/bills/files"));
  EXPECT_EQ(relative_path(MoneyFile::Research), "research");
}

struct AmountCase {
  std::string_view text;
  std::optional<std::int64_t> cents;
};

class Amounts : public testing::TestWithParam<AmountCase> {};

TEST_P(Amounts, ReadAsCents) { EXPECT_EQ(parse_amount(GetParam().text), GetParam().cents) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Cases, Amounts,
    testing::Values(AmountCase{"\u20ac1,234.56", 123456}, AmountCase{"1.234,56 \u20ac", 123456},
                    AmountCase{"1 234,56", 123456}, AmountCase{"1\u00a0234,56", 123456}, AmountCase{"1234.56", 123456},
                    AmountCase{"\u221212,30", -1230}, AmountCase{"+5", 500}, AmountCase{"1,234", 123},
                    AmountCase{"1.234", 123}, AmountCase{"1,234,567", std::nullopt},
                    AmountCase{"1.234.567,89", 123456789}, AmountCase{"0.125", 13}, AmountCase{"0.124", 12},
                    AmountCase{"0.1299", 13}, AmountCase{"-0.125", -13}, AmountCase{".5", 50}, AmountCase{"5.", 500},
                    AmountCase{".", std::nullopt}, AmountCase{"12 \u20ac/month", std::nullopt},
                    AmountCase{"$12", std::nullopt}, AmountCase{"12 kr", std::nullopt},
                    AmountCase{"\u2014", std::nullopt}, AmountCase{"-", std::nullopt}, AmountCase{"", std::nullopt},
                    AmountCase{"1\t2", std::nullopt}, AmountCase{"1 2", 1200},
                    AmountCase{"100000000000000000", std::nullopt}, AmountCase{"92233720368547758", 9223372036854775800}, AmountCase{"92233720368547759", std::nullopt}));

TEST(MoneyRound, YearlyAmounts) {
  const auto formats = test_formats();
  EXPECT_EQ(yearly_amount_text("\u20ac1200/year", kEnglish, formats), "\u20ac120000 a year");
  EXPECT_EQ(yearly_amount_text("\u20ac1200", kEnglish, formats), "\u20ac120000");
  EXPECT_EQ(yearly_amount_text("about twelve", kEnglish, formats), "about twelve");
  EXPECT_EQ(yearly_amount_text("\u20ac1,200/YEAR", kEnglish, formats), "\u20ac120 a year");
  EXPECT_EQ(yearly_amount_text("\u20ac1 200/year", kEnglish, formats), "\u20ac100 a year");
}

TEST(MoneyRound, DateLabels) {
  const auto formats = test_formats();
  EXPECT_EQ(split_date_slug("2026--03-14"), (DateSlug{"2026", 3, 14}));
  EXPECT_FALSE(split_date_slug("2026-13-01"));
  EXPECT_FALSE(split_date_slug("2026-03"));
  EXPECT_EQ(period_label_from_slug("2026-03-14", kEnglish, formats), "14 Mar 2026");
  EXPECT_EQ(dashed_label("2026-03-04"), "4 Mar");
  EXPECT_EQ(long_date_label("2026-03-14", kEnglish, formats), "14/3/2026");
  EXPECT_EQ(long_date_label("2026-03-14", kEnglish, MoneyFormats{}), "14 March");
  EXPECT_EQ(long_date_label("rent-03-04", kEnglish, formats), "4/3/2000");
  EXPECT_EQ(period_label_from_slug("rent-03-04", kEnglish, formats), "4 Mar rent");
  EXPECT_EQ(dashed_label("2026-13-01"), "2026-13-01");
  EXPECT_EQ(period_label_from_slug("2026-03", kEnglish, formats), "2026-03");
}

TEST(MoneyRound, Labels) {
  EXPECT_EQ(text_after_label("status: ok", "Status: OK", "status"), "OK");
  EXPECT_EQ(text_after_label("no label", "No label", "status"), "");
  EXPECT_EQ(strip_label("Kept \u00b7 on it", "kept"), "on it");
  EXPECT_EQ(strip_label("kept", "kept"), "");
  EXPECT_EQ(strip_label("Keeper", "kept"), "Keeper");
  EXPECT_TRUE(whole_word_at(U"rent, due", U"rent", 0));
  EXPECT_FALSE(whole_word_at(U"rental", U"rent", 0));
  EXPECT_FALSE(whole_word_at(U"3rent", U"rent", 1));
  EXPECT_TRUE(whole_word_at(U"_rent", U"rent", 1));
  EXPECT_FALSE(whole_word_at(U"\u00e5rent", U"rent", 1));
}

}  // namespace
}  // namespace qm::money_round

namespace qm::money_round {
namespace {

TEST(MoneyRound, SourceRows) {
  const std::vector<std::string> header{"Source", "Rows", "Window", "Status"};
  const MoneyFormats formats;
  const auto row = source_row(header, 0, {"Nordea", "\u2014", "2025-01-01 \u2013 2025-12-31", "read"}, {"en"}, formats);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (SourceRow{"Nordea", "", "1 Jan 2025 \u2013 31 Dec 2025", "2025-01-01", "2025-12-31", "read"}));
  EXPECT_FALSE(source_row(header, 0, {"Amex", "0", "", ""}, {"en"}, formats));
  EXPECT_FALSE(source_row(header, 0, {"\u2014 total", "5", "", ""}, {"en"}, formats));
  EXPECT_FALSE(source_row(header, 0, {}, {"en"}, formats));
  const auto one = source_row(header, 0, {"A", "3", "since 2025-01-01"}, {"en"}, formats);
  EXPECT_EQ(one->first_date, "2025-01-01");
  EXPECT_EQ(one->last_date, "");
  EXPECT_EQ(one->status, "");
  for (const std::string_view window : {"20250101", "x2025-01-01", "2025-01-01_a", "\u00e52025-01-01"})
    EXPECT_EQ(source_row(header, 0, {"A", "3", std::string(window)}, {"en"}, formats)->first_date, "") << window;
  const auto odd = source_row(header, 0, {"A", "3", "2025-13-45"}, {"en"}, formats);
  EXPECT_EQ(odd->first_date, "2025-13-45");
  EXPECT_EQ(odd->window_label, "2025-13-45");
}

TEST(MoneyRound, CommitmentRows) {
  const std::vector<std::string> header{"Commitment", "\u20ac/Year", "Cadence", "Last seen", "Status", "Recoverable"};
  const auto film = commitment_row(header, 0, {"[**Film club**](items/film-club.md)", "\u20ac120", "monthly",
                                               "2026-02", "**kept**", "no"});
  EXPECT_EQ(*film, (CommitmentRow{12000, "Film club", "monthly", "2026-02", "kept", "no", "items/film-club.md"}));
  EXPECT_EQ(commitment_row(header, 0, {"[Film club]"})->name, "[Film club]");
  EXPECT_FALSE(commitment_row(header, 0, {"[Film club]"})->link);
  EXPECT_EQ(commitment_row(header, 0, {"**Gym**", "unknown"})->name, "Gym");
  EXPECT_FALSE(commitment_row(header, 0, {"**Gym**", "unknown"})->per_year);
  EXPECT_FALSE(commitment_row(header, 0, {"****"}));
}

TEST(MoneyRound, VerifiedSavings) {
  EXPECT_EQ(verified_savings_per_year("x\nrunning total of verified savings: **\u20ac1,840.00 a year**\n"), 184000);
  EXPECT_FALSE(verified_savings_per_year("Running total of verified savings: **\u20ac1,840.00**"));
  EXPECT_FALSE(verified_savings_per_year("Running total of verified savings: **\u20ac0 a year**"));
  EXPECT_FALSE(verified_savings_per_year("Running total of verified savings: **\u20ac5 a year"));
  EXPECT_FALSE(verified_savings_per_year("Running total of verified savings:\n**\u20ac5 a year**"));
  EXPECT_EQ(find_savings_total("ab RUNNING TOTAL OF VERIFIED SAVINGS:"), 3u);
}

}  // namespace
}  // namespace qm::money_round

namespace qm::money_round {
namespace {

TEST(MoneyRound, BillsAreTheRowsOfTablesWithABillAndAStatusColumn) {
  const std::string plan =
      "---\ncurrency: EUR\n---\n# Bills\n\n"
      "| Bill | STATUS | Amount | Due | From |\n|---|---|---|---|---|\n"
      "| Rent | Approved: by mail | 950,00 EUR | 2024-05-06 | Landlord |\n"
      "|  | paid | 1 | x | y |\n"
      "| Power | Kinda paid |\n\n"
      "| Account | Status |\n|---|---|\n| Bank | approved |\n\n"
      "| bill | status |\n|--|--|\n| Phone | later |\n";
  const std::vector<BillRow> expected{
      {"Rent", BillStatus::Approved, "by mail", "950,00 EUR", "2024-05-06", "Landlord"},
      {"Power", std::nullopt, "", "", "", ""},
      {"Phone", BillStatus::Later, "", "", "", ""},
  };
  EXPECT_EQ(read_bills(plan), expected);
  const auto lines = note_lines(plan);
  const auto table = read_table(lines, 5);
  ASSERT_TRUE(table);
  EXPECT_EQ(column_index(*table, "status"), 1u);
  EXPECT_EQ(column_index(*table, "due"), 3u);
  EXPECT_FALSE(column_index(*table, "row"));
}

}  // namespace
}  // namespace qm::money_round
