// The bookkeeping edition's rules: period labels, the ledger's lines and the
// file rail, the letter draft and the correspondence log.
#include <gtest/gtest.h>

#include "decisions/correspondence_log.hpp"
#include "decisions/ledger_scope.hpp"
#include "decisions/letter_draft.hpp"
#include "decisions/period_label.hpp"

namespace qm {
namespace {

TEST(PeriodLabel, Labels) {
  using period_label::label;
  EXPECT_EQ(label("2026"), "2026");
  // Blanks are trimmed, q may be small, and a month may have one digit.
  EXPECT_EQ(label(" 2026-Q4 "), "Q4 2026");
  EXPECT_EQ(label("2026-q2"), "Q2 2026");
  EXPECT_EQ(label("2026-03"), "March 2026");
  EXPECT_EQ(label("2026-3"), "March 2026");
  EXPECT_EQ(label("2026-03", period_label::MonthForm::MonthOnly), "March");
  // Whatever is not a year, a quarter from 1 to 4 or a real month comes back as it was, full dates
  // included. Text of blanks alone is not even trimmed.
  for (const std::string_view kept : {"2026-Q5", "2026-Q", "2026-13", "2026-03-01", "FY2026", "26-03"})
    EXPECT_EQ(label(kept), kept);
  EXPECT_EQ(label("  "), "  ");
}

using ledger_scope::LedgerLineView;

TEST(LedgerScope, ListsWhatBacksNoListedTransaction) {
  std::vector<LedgerLineView> lines{
      {.kind = "transaction", .receipt_path = "r/a.pdf", .photo_uuid = "P1"},
      {.kind = "receipt", .receipt_path = " r/a.pdf "},
      {.kind = "receipt", .photo_uuid = "P1"},
      {.kind = "receipt", .photo_uuid = "P2"},
      {.kind = "receipt", .photo_uuid = "P2"},
      {.kind = "deliverable"},
      {.kind = "Deliverable"},
      {.kind = "transaction", .status = " excluded"},
      {.kind = "transaction", .status = "candidate"},
      {},
  };
  EXPECT_EQ(ledger_scope::lines_in_scope(lines), (std::vector<std::size_t>{0, 3, 4, 6, 7, 9}));
  EXPECT_TRUE(ledger_scope::is_deliverable(lines, 5));
  EXPECT_FALSE(ledger_scope::is_deliverable(lines, 6));
  lines[0].status = "excluded";
  EXPECT_EQ(ledger_scope::lines_in_scope(lines), (std::vector<std::size_t>{1, 2, 3, 4, 6, 7, 9}));
}

TEST(LedgerScope, MatchesFilesToLines) {
  const std::vector<LedgerLineView> lines{
      {.staged_as = "Receipt.PDF"},
      {.receipt_path = "C:\\scans\\Receipt.pdf"},
      {.receipt_path = "C:\\scans\\other.pdf"},
      {.vendor = "Harbour Fuel"},
      {.vendor = "Maple"},
      {.vendor = "Maple Market"},
      {.staged_as = "nothing.pdf", .vendor = "Harbour"},
  };
  const auto files = ledger_scope::match_files(
      lines, {"receipt.pdf", "other.pdf", "2026-03-harbour-fuel.jpg", "maple-market.jpg", "unrelated.png"});
  EXPECT_EQ(files, (std::vector<std::optional<std::string>>{"receipt.pdf", std::nullopt, "other.pdf",
                                                            "2026-03-harbour-fuel.jpg", "maple-market.jpg",
                                                            std::nullopt, std::nullopt}));
}

TEST(LetterDraft, Paragraphs) {
  using letter_draft::paragraphs;
  using P = std::vector<std::string>;
  // Two spaces or a backslash at the end of a line keep the break, even before a carriage return.
  // An ordinary line break becomes a space.
  EXPECT_EQ(paragraphs("Hello,\n\nPlease find  \nthe statements\\\r\nattached.\n"),
            (P{"Hello,", "Please find\nthe statements\nattached."}));
  // A list marker starts a new paragraph without a blank line before it. "3.5" is no marker, so
  // that line joins the item above.
  EXPECT_EQ(paragraphs("Thanks\n- item one\ncontinued\n2) second\n3.5 items\n"),
            (P{"Thanks", "- item one continued", "2) second 3.5 items"}));
  // A lone backslash separates paragraphs, as does a line of spaces and tabs. A no-break space
  // does not count as blank and is joined in as text.
  EXPECT_EQ(paragraphs("a\n\\\nb\n \t\nc\n\u00a0\nd"), (P{"a", "b", "c \u00a0 d"}));
  EXPECT_EQ(paragraphs("# Title\ntext"), (P{"# Title text"}));
}

TEST(LetterDraft, HeaderAndFrontMatterValues) {
  using letter_draft::front_matter_value;
  using letter_draft::header_value;
  // The list dash and the bold marks are optional, the colon may stand inside or outside the bold,
  // and case is ignored. The name has to match whole, so "Subjects" is not "Subject", and an empty
  // value counts as none.
  EXPECT_EQ(header_value("- **Subject:** Books for March", "Subject"), "Books for March");
  EXPECT_EQ(header_value("**To**: Ana", "To"), "Ana");
  EXPECT_EQ(header_value("subject: x", "Subject"), "x");
  EXPECT_FALSE(header_value("**Subject:**", "Subject"));
  EXPECT_FALSE(header_value("Subjects: x", "Subject"));
  EXPECT_EQ(front_matter_value("to: \"the accountant\"", "to"), "the accountant");
  EXPECT_FALSE(front_matter_value("To:", "to"));
  EXPECT_FALSE(front_matter_value("cc: x", "to"));
}

TEST(CorrespondenceLog, Entries) {
  using correspondence_log::CorrespondenceEntry;
  // Text before the first dated heading is dropped, and a third-level heading belongs to the body.
  // The heading splits at its first dot, so the rest still holds a second one. The entry of
  // 2026-04-04 has only blank lines and is left out.
  const auto entries = correspondence_log::parse(
      "# Correspondence\nbefore any heading\n## 2026-04-02 \u00b7 accountant \u00b7 question about VAT\r\n"
      "> Can you send\n> the March statement?\nSure.\n### detail\n## 2026-04-03\nSent it.\n## 2026-04-04\n\n  \n");
  EXPECT_EQ(entries,
            (std::vector<CorrespondenceEntry>{
                {"2026-04-02", "> Can you send\n> the March statement?\nSure.\n### detail",
                 "accountant \u00b7 question about VAT"},
                {"2026-04-03", "Sent it.", std::nullopt}}));
  EXPECT_EQ(correspondence_log::before_dot(*entries[0].rest), "accountant");
  EXPECT_EQ(correspondence_log::quoted_lines(entries[0].body), "Can you send the March statement?");
  // The quote has to open the body: a blank line or an indent before the mark means there is none.
  EXPECT_FALSE(correspondence_log::quoted_lines("\n> x"));
  EXPECT_FALSE(correspondence_log::quoted_lines("  > x"));
  // Leading blank lines are skipped, then the first paragraph is joined into one line without its
  // bold and code marks. The text after the blank line is not used.
  EXPECT_EQ(correspondence_log::one_line("\n\n**Sent** the `letter`\nto you\n\nlater text"), "Sent the letter to you");
  // Underscores are removed as emphasis marks even inside a word, which joins its halves.
  EXPECT_EQ(correspondence_log::one_line("## Next_steps"), "Nextsteps");
  EXPECT_EQ(correspondence_log::one_line("- sent"), "sent");
}

}  // namespace
}  // namespace qm
