#pragma once
// The household-money notes of a money round: which file of the money folder
// holds what, the front-matter value, body and Markdown tables of a note, the
// amounts people write («1.234,50 €», «−12,30») read as cents, and the labels
// of dashed date names («2026-03-14»).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/i18n.hpp"

namespace qm::money_round {

struct SourceRow {
  std::string source;
  std::string rows;
  std::string window_label;
  std::string first_date;
  std::string last_date;
  std::string status;
  friend bool operator==(const SourceRow&, const SourceRow&) = default;
};

struct CommitmentRow {
  std::optional<std::int64_t> per_year;
  std::string name;
  std::string cadence;
  std::string last_seen;
  std::string status;
  std::string recoverable;
  std::optional<std::string> link;
  friend bool operator==(const CommitmentRow&, const CommitmentRow&) = default;
};

/// The files and folders of a money round, in their numbered order.
enum class MoneyFile {
  Round, Ledger, Accepted, Favours, Axes, Requests, Actions, Rows, Reports, Items, Views, Raw, Asks,
  Evidence, Lines, Share, Phone, Bills, BillsFolder, BillFiles, Holdings, Debts, Costs, Research,
};

struct MarkdownTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t next_line = 0;  // the first line after the table
  friend bool operator==(const MarkdownTable&, const MarkdownTable&) = default;
};

struct DateSlug {
  std::string first;  // normally the year, as written
  std::int64_t month = 1;
  std::int64_t day = 1;
  friend bool operator==(const DateSlug&, const DateSlug&) = default;
};

/// The money screens' formatting, which the labels and amounts call out to:
/// a date by the locale's pattern of a kind, and an amount in cents.
struct MoneyFormats {
  std::function<std::optional<std::string>(const i18n::Locale&, int kind, std::int64_t year, std::int64_t month,
                                           std::int64_t day)>
      format_date_pattern;
  std::function<std::string(std::int64_t cents, const i18n::Locale&)> format_amount;
};

/// The kind's path relative to the money folder ("bills/files").
std::string_view relative_path(MoneyFile kind);
/// The money folder joined with the kind's relative path.
std::filesystem::path money_path(const std::filesystem::path& money_folder, MoneyFile kind);

/// The note's lines: split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> note_lines(std::string_view note);
std::optional<std::string> yaml_value(std::string_view note, std::string_view key);
std::string body_after_frontmatter(std::string_view note);
std::optional<MarkdownTable> read_table(const std::vector<std::string_view>& lines, std::size_t start);
std::vector<std::string> split_cells(std::string_view row);
std::string cell_or_empty(std::string_view cell);
std::string strip_emphasis(std::string_view text);

/// An amount as written, in cents; none when it is not one.
std::optional<std::int64_t> parse_amount(std::string_view text);
/// The first amount of the text, formatted, and worded as yearly when the
/// text speaks of a year.
std::string yearly_amount_text(std::string_view text, const i18n::Locale& locale, const MoneyFormats& formats);
std::optional<DateSlug> split_date_slug(std::string_view text);
std::optional<std::string> date_label_by_pattern(std::string_view text, int kind, const i18n::Locale& locale,
                                                 const MoneyFormats& formats);
/// «14 Mar 2026», or the locale's long pattern.
std::string period_label_from_slug(std::string_view text, const i18n::Locale& locale, const MoneyFormats& formats);
/// «14 Mar».
std::string dashed_label(std::string_view text);
/// «14 March», or the locale's pattern.
std::string long_date_label(std::string_view text, const i18n::Locale& locale, const MoneyFormats& formats);
std::string text_after_label(std::string_view lowered, std::string_view text, std::string_view label);
std::string strip_label(std::string_view text, std::string_view label);
/// One row of the round's sources table; none for a total line or a source
/// of no rows.
std::optional<SourceRow> source_row(const std::vector<std::string>& header, std::size_t name_column,
                                    const std::vector<std::string>& row, const i18n::Locale& locale,
                                    const MoneyFormats& formats);
/// One row of the ledger's commitments table; none without a name.
std::optional<CommitmentRow> commitment_row(const std::vector<std::string>& header, std::size_t name_column,
                                            const std::vector<std::string>& row);
/// Where "Running total of verified savings:" stands (any ASCII case).
std::optional<std::size_t> find_savings_total(std::string_view note);
/// The yearly figure of the running total, when it is above zero.
std::optional<std::int64_t> verified_savings_per_year(std::string_view note);
/// Whether the word stands at the position as a whole word.
bool whole_word_at(const std::u32string& text, const std::u32string& word, std::size_t position);

/// The position of the table's column whose header equals the name, both
/// lower-cased; none without one.
std::optional<std::size_t> column_index(const MarkdownTable& table, std::string_view name);

/// Where a bill of the bills plan stands.
enum class BillStatus { Paid, Failed, Approved, Declined, Found, Scheduled, Automatic, Asked, Later, Yours };

/// One row of a bills table, its cells as written.
struct BillRow {
  std::string bill;
  std::optional<BillStatus> status;  // none when the status words are none of the ten
  std::string status_details;        // after the first ":" of the status cell
  std::string amount;
  std::string due;
  std::string from;
  friend bool operator==(const BillRow&, const BillRow&) = default;
};
/// The bills of the plan: every table with a "bill" and a "status" column,
/// each row with a bill, tables and rows in the order of the note.
std::vector<BillRow> read_bills(std::string_view note);

}  // namespace qm::money_round
