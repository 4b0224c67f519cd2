/*
 * Turns a bank's CSV export into breadcrumb entries, one for each row that gives a date and an
 * amount other than zero. import reads the file as text and tries header_layout on the first lines
 * until one has the needed columns. The resulting Layout, a delimiter and cell positions, then
 * tells read_row how to take every later line apart. parse_date, parse_time and parse_amount
 * answer none for text they cannot read, so a row without a usable date or amount is left out and
 * the import goes on. The entries are sorted by time before they are written together.
 */
#include "services/importers/transactions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <date/tz.h>
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"

namespace qm::transactions {
namespace fs = std::filesystem;
using importers::BreadcrumbEntry;

namespace {

// Blank lines and title lines above the table count towards this limit too.
constexpr std::size_t kHeaderSearchLines = 15;
// Counted in characters, not bytes, over the whole entry text including its "Paid 12.50 EUR: "
// part.
constexpr std::size_t kMaxTextChars = 200;
constexpr std::string_view kDot = " \u00b7 ";

// The names are in lower case because header cells are lowered before they are compared. Earlier
// names win: an export with both "started date" and "completed date" is dated by the first.
constexpr std::array<std::string_view, 21> kDateNames = {
    "started date",   "completed date", "transaction date", "booking date", "date",
    "datum",          "bokföringsdag",  "transaktionsdag",  "kirjauspäivä", "maksupäivä",
    "tapahtumapäivä", "päivämäärä",     "arvopäivä",        "buchungstag",  "buchungsdatum",
    "boekdatum",      "fecha",          "date d'opération", "dato",         "bokført",
    "kuupäev"};
// Several of these may match in one header, and each needs a cell equal to the full name. Their
// order here is the order of the parts in the entry's text.
constexpr std::array<std::string_view, 26> kDescriptionNames = {
    "description",   "merchant",     "payee",       "counterparty",
    "name",          "text",         "beskrivning", "mottagare",
    "saaja/maksaja", "saaja",        "maksaja",     "selite",
    "viesti",        "message",      "reference",   "verwendungszweck",
    "empfänger",     "omschrijving", "naam",        "concepto",
    "libellé",       "tekst",        "beskrivelse", "selgitus",
    "rubrik",        "specifikation"};
constexpr std::array<std::string_view, 9> kTimeNames = {
    "time", "tid", "aika", "kellonaika", "uhrzeit", "tijd", "hora", "heure", "kellaaeg"};
constexpr std::array<std::string_view, 11> kAmountNames = {
    "amount",  "belopp",  "määrä", "summa", "betrag",     "bedrag",
    "importe", "montant", "beløb", "beløp", "summa (eur)"};
constexpr std::array<std::string_view, 6> kDebitNames = {"debit", "paid out", "money out",
                                                         "uttag", "veloitus", "soll"};
constexpr std::array<std::string_view, 6> kCreditNames = {"credit",     "paid in", "money in",
                                                          "insättning", "hyvitys", "haben"};
constexpr std::array<std::string_view, 6> kCurrencyNames = {"currency", "valuta", "valuutta",
                                                            "währung",  "moneda", "devise"};

// Positions count cells from 0. An optional without a value means that the header has no such
// column; a position can still lie past the end of a short row.
struct Layout {
  char delimiter = ',';
  std::size_t date = 0;
  std::vector<std::size_t> descriptions;
  std::optional<std::size_t> time, amount, debit, credit, currency;
};

// The plus is dropped by hand because from_chars does not take one. A number too large for long
// long gives none instead of a wrapped value.
std::optional<long long> whole_number(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (!ascii::all_digits(t)) return std::nullopt;
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

char choose_delimiter(std::string_view line) {
  char best = ';';
  std::size_t best_count = 0;
  for (char c : {';', '\t', ','}) {
    std::size_t n = static_cast<std::size_t>(std::ranges::count(line, c));
    // With >= a later candidate wins a tie, so "date;amount,text" is cut at the comma, and so is a
    // line that holds none of the three.
    if (n >= best_count) {
      best = c;
      best_count = n;
    }
  }
  return best;
}

std::optional<Layout> header_layout(std::string_view line) {
  Layout layout;
  layout.delimiter = choose_delimiter(line);
  std::vector<std::string> cells = split_csv_line(line, layout.delimiter);
  for (auto& cell : cells)
    cell = unicode::to_lower(cell);
  auto date = find_column(cells, kDateNames);
  layout.time = find_column(cells, kTimeNames);
  layout.amount = find_column(cells, kAmountNames);
  layout.debit = find_column(cells, kDebitNames);
  layout.credit = find_column(cells, kCreditNames);
  layout.currency = find_column(cells, kCurrencyNames);
  for (std::string_view name : kDescriptionNames) {
    auto it = std::ranges::find(cells, name);
    if (it == cells.end()) continue;
    std::size_t i = static_cast<std::size_t>(it - cells.begin());
    if (std::ranges::find(layout.descriptions, i) == layout.descriptions.end())
      layout.descriptions.push_back(i);
  }
  // A title line above the table normally ends here, which sends import on to the next line. One
  // of the three money columns is enough, since some banks split paid and received sums.
  if (!date || !(layout.amount || layout.debit || layout.credit)) return std::nullopt;
  layout.date = *date;
  return layout;
}

/// Three number fields separated by `sep`, with their allowed lengths.
std::optional<std::array<long long, 3>> three_fields(std::string_view t, char sep,
                                                     std::array<std::pair<int, int>, 3> widths) {
  std::array<long long, 3> out{};
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? t.find(sep) : t.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view part = t.substr(0, end);
    if (static_cast<int>(part.size()) < widths[i].first ||
        static_cast<int>(part.size()) > widths[i].second ||
        !ascii::all_digits(part, ascii::Empty::Passes))
      return std::nullopt;
    // The widths parse_date passes are all 1 to 4, so the part is a short, non-empty run of digits
    // and whole_number has a value to dereference.
    out[i] = *whole_number(part);
    t.remove_prefix(i < 2 ? end + 1 : end);
  }
  return out;
}

std::optional<std::tuple<int, unsigned, unsigned>> valid_date(long long y, long long m,
                                                              long long d) {
  const date::year_month_day ymd{date::year{static_cast<int>(y)},
                                 date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  // The plain range checks are needed beside ok(): date::month and date::day keep their number in
  // one byte, so 257 would turn into 1 and pass. ok() adds the length of the month and refuses
  // 2023-02-29.
  if (m < 1 || m > 12 || d < 1 || d > 31 || !ymd.ok()) return std::nullopt;
  return std::tuple{static_cast<int>(y), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Steps over whole UTF-8 sequences so that the cut does not split a character. A byte that starts
// no valid sequence counts as one character, which keeps the loop moving.
std::string first_chars(std::string text, std::size_t count) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < count) {
    std::size_t length = unicode::utf8_sequence_length(text, i);
    i += length == 0 ? 1 : length;
    ++n;
  }
  text.resize(i);
  return text;
}


std::optional<BreadcrumbEntry> read_row(std::string_view line, const Layout& layout,
                                        const std::string& label) {
  const std::vector<std::string> cells = split_csv_line(line, layout.delimiter);
  // A column the header lacks and a cell the row is too short for both read as empty text, so the
  // parsers below need no checks of their own.
  auto cell = [&](std::optional<std::size_t> i) -> std::string_view {
    return i && *i < cells.size() ? std::string_view(cells[*i]) : std::string_view();
  };
  std::string_view date_cell = unicode::trim_white_space(cell(layout.date));
  std::string_view date_text = date_cell, time_text;
  // The shortest dates expected with a time, such as "1.2.2024" and "20240102", have 8 characters,
  // so a cut before position 8 is ignored. "2024-03-05T14:30" is cut at 10 into a date and
  // "14:30".
  if (std::size_t cut = date_cell.find_first_of("T "); cut != std::string_view::npos && cut > 7) {
    date_text = date_cell.substr(0, cut);
    time_text = unicode::trim_white_space(date_cell.substr(cut + 1));
  }
  auto day = parse_date(date_text);
  if (!day) return std::nullopt;
  std::optional<std::pair<int, int>> time;
  if (!time_text.empty()) time = parse_time(time_text);
  // A header like "date/time" matches both the date and the time names. Without the comparison,
  // "05.03.2024" in that shared cell would be read as the time 05:03.
  if (!time && layout.time && *layout.time != layout.date) time = parse_time(cell(layout.time));

  std::optional<double> amount;
  // A readable amount column wins and keeps its own sign. For debit and credit the column decides
  // the sign, so "12.50" and "-12.50" under debit both become -12.50.
  if (auto a = layout.amount ? parse_amount(cell(layout.amount)) : std::nullopt)
    amount = *a;
  else if (auto d = layout.debit ? parse_amount(cell(layout.debit)) : std::nullopt)
    amount = -std::fabs(*d);
  else if (auto c = layout.credit ? parse_amount(cell(layout.credit)) : std::nullopt)
    amount = std::fabs(*c);
  if (!amount || *amount == 0) return std::nullopt;

  std::string currency;
  // The space belongs to the currency, so a row without one reads "Paid 12.50: " with no gap
  // before the colon.
  if (layout.currency && !cell(layout.currency).empty())
    currency = fmt::format(" {}", cell(layout.currency));
  std::string description;
  for (std::size_t i : layout.descriptions) {
    std::string part = collapse_white_space(cell(i));
    if (part.empty()) continue;
    if (!description.empty()) description += kDot;
    description += part;
  }
  std::string text = fmt::format("{} {:.2f}{}: {}", *amount < 0 ? "Paid" : "Received",
                                 std::fabs(*amount), currency, description);

  const auto [y, m, d] = *day;
  const std::int64_t days =
      date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
  // Seconds since 1970 by the local clock, not UTC: 01:30 on 1970-01-02 is 86400 + 3600 + 1800 =
  // 91800. local_moment supplies the timestamp and offset. A row without a time stands at
  // midnight, and "day" in its label tells it from a real 00:00.
  const std::int64_t local = days * 86400 + (time ? time->first * 3600 + time->second * 60 : 0);
  const auto [ts, offset] = importers::local_moment(local);
  return BreadcrumbEntry{ts,
                         "Transactions",
                         time ? label : label + std::string(kDot) + "day",
                         fmt::format("{:04}-{:02}-{:02}", y, m, d),
                         0,
                         first_chars(std::move(text), kMaxTextChars),
                         importers::offset_text(offset)};
}

}  // namespace

// Walks the line once with a quoted flag; a delimiter met while it is set is plain text, so a,"b,
// c" has two cells. An empty line still gives one empty cell, and a quote left open takes in the
// rest of the line.
std::vector<std::string> split_csv_line(std::string_view line, char delimiter) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        cell += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      cells.emplace_back(unicode::trim_white_space(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.emplace_back(unicode::trim_white_space(cell));
  return cells;
}

std::optional<std::size_t> find_column(std::span<const std::string> cells,
                                       std::span<const std::string_view> names) {
  // The names form the outer loop, so their order outranks the order of the columns.
  for (std::string_view name : names)
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (cells[i] == name) return i;
  // Reached only when no cell equals a name. "amount (eur)" is found here, while a header with
  // "amount type" before "amount" has already been settled by the exact pass.
  for (std::string_view name : names)
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (cells[i].find(name) != std::string::npos) return i;
  return std::nullopt;
}

// Reduces the text to digits, one optional decimal point and a sign, then lets from_chars read it.
// Anything from_chars does not consume to the end, such as a minus between digits, gives none.
std::optional<double> parse_amount(std::string_view input) {
  std::string t(unicode::trim_white_space(input));
  t = file_text::replace_all(std::move(t), "\u00a0", "");
  t = file_text::replace_all(std::move(t), "\u2212", "-");
  std::erase_if(t, [](char c) { return c == ' ' || c == '\''; });
  if (t.empty()) return std::nullopt;
  bool negative = false;
  // Parentheses mean a negative sum in bookkeeping. The sign is remembered apart from the text,
  // and a minus just inside the closing one, as in "(12.50-)", is dropped because it says the
  // same.
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    t = t.substr(1, t.size() - 2);
    negative = true;
    if (t.ends_with('-')) t.pop_back();
  } else if (t.ends_with('-')) {
    t.pop_back();
    negative = true;
  }
  // Removes currency letters and signs, so "EUR12.50" becomes "12.50". It must come after the
  // parentheses are handled, as it would delete them.
  std::erase_if(t, [](char c) {
    return !((c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.');
  });
  if (t.empty()) return std::nullopt;
  const std::size_t last = t.find_last_of(",.");
  auto without_separators = [](std::string s) {
    std::erase_if(s, [](char c) { return c == ',' || c == '.'; });
    return s;
  };
  // The last comma or dot is a decimal mark only if fewer than three characters follow it.
  // "1.234,56" has two after the comma and becomes 1234.56; "1,234" has three and becomes 1234.
  if (last == std::string::npos || t.size() - last - 1 >= 3)
    t = without_separators(t);
  else
    t = without_separators(t.substr(0, last)) + "." + t.substr(last + 1);
  std::string_view number = t;
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || p != number.data() + number.size() || number.empty())
    return std::nullopt;
  // Taking the absolute value first keeps "(-5)" at -5 instead of turning it positive.
  return negative ? -std::fabs(value) : value;
}

// Reads only the hour and the first two digits of the minute. Seconds and a UTC offset are
// dropped, not applied: "09:15:00+02:00" gives 9 and 15.
std::optional<std::pair<int, int>> parse_time(std::string_view input) {
  std::string_view t = unicode::trim_white_space(input);
  while (t.ends_with('Z'))
    t.remove_suffix(1);
  const std::size_t sep = t.find_first_of(":.");
  if (sep == std::string_view::npos) return std::nullopt;
  auto hour = whole_number(unicode::trim_white_space(t.substr(0, sep)));
  std::string_view rest = t.substr(sep + 1);
  std::string_view minute_part =
      unicode::trim_white_space(rest.substr(0, rest.find_first_of(":.")));
  if (!hour || minute_part.size() < 2) return std::nullopt;
  // With no seconds the minute part can still carry an offset: "14:30+02:00" leaves "30+02" here,
  // of which "30" is kept.
  auto minute = whole_number(minute_part.substr(0, 2));
  if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
  return std::pair{static_cast<int>(*hour), static_cast<int>(*minute)};
}

// Tries the shapes in turn, and the first that fits decides: "2023-02-30" fits year-month-day,
// fails valid_date and is not tried as anything else.
std::optional<std::tuple<int, unsigned, unsigned>> parse_date(std::string_view t) {
  using W = std::array<std::pair<int, int>, 3>;
  if (auto f = three_fields(t, '-', W{{{1, 4}, {1, 2}, {1, 2}}}))
    return valid_date((*f)[0], (*f)[1], (*f)[2]);
  if (auto f = three_fields(t, '/', W{{{1, 4}, {1, 2}, {1, 2}}}))
    return valid_date((*f)[0], (*f)[1], (*f)[2]);
  if (auto f = three_fields(t, '.', W{{{1, 2}, {1, 2}, {4, 4}}}))
    return valid_date((*f)[2], (*f)[1], (*f)[0]);
  // Two-digit years from 70 on belong to the 1900s: 69 is 2069 and 70 is 1970.
  if (auto f = three_fields(t, '.', W{{{1, 2}, {1, 2}, {2, 2}}}))
    return valid_date((*f)[2] < 70 ? 2000 + (*f)[2] : 1900 + (*f)[2], (*f)[1], (*f)[0]);
  if (t.size() == 8 && ascii::all_digits(t))
    return valid_date(*whole_number(t.substr(0, 4)), *whole_number(t.substr(4, 2)),
                      *whole_number(t.substr(6, 2)));
  const std::size_t slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::size_t slash2 = t.find('/', slash + 1);
  auto first = whole_number(t.substr(0, slash));
  auto second = whole_number(t.substr(
      slash + 1, slash2 == std::string_view::npos ? std::string_view::npos : slash2 - slash - 1));
  if (!first || !second) return std::nullopt;
  auto f = three_fields(t, '/', W{{{1, 2}, {1, 2}, {1, 4}}});
  if (!f) return std::nullopt;
  // Day first is the default, so "05/03/2024" is 5 March. Only a second number too large for a
  // month turns it round: "03/25/2024" is 25 March.
  if (*first < 13 && *second > 12) return valid_date((*f)[2], (*f)[0], (*f)[1]);
  return valid_date((*f)[2], (*f)[1], (*f)[0]);
}

Result<std::uint64_t> import(const BreadcrumbSource& source, const BreadcrumbTransactions& settings,
                             const importers::Folders& folders) {
  auto resolved = importers::resolve_outside_path(settings.path);
  if (!resolved) return fail("Could not read {}: {}", settings.path, resolved.error().display());
  std::error_code ec;
  if (!fs::is_regular_file(*resolved, ec))
    return fail("Could not read {}: not a regular file", settings.path);
  auto bytes = file_text::read_all(*resolved);
  if (!bytes) return fail("Could not read {}: {}", settings.path, bytes.error().message());
  std::string_view raw = *bytes;
  // The byte order mark would otherwise become part of the first column's name.
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  std::string text;
  if (unicode::is_valid_utf8(raw)) {
    text = raw;
  } else {
    // Text that is not UTF-8 is taken as Latin-1, where each byte is its own code point: 0xE4
    // becomes "ä". This cannot fail, whatever the bytes are.
    for (unsigned char c : raw)
      unicode::append_utf8(text, c);
  }
  // These views point into text, which must stay alive and unchanged until the rows are read.
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  std::optional<Layout> layout;
  std::size_t header = 0;
  // The increment runs once more after a header is found, so header then names the first row below
  // it, where the reading of rows starts.
  for (; header < std::min(lines.size(), kHeaderSearchLines) && !layout; ++header)
    layout = header_layout(lines[header]);
  if (!layout) return fail("No header row with a date and an amount: is this a bank's CSV export?");

  std::string label(unicode::trim_white_space(settings.account_name));
  if (label.empty()) label = "account";
  std::string folder_slug = slug::slugify(label);
  // A name with nothing usable in a slug still needs a folder of its own under "transactions/".
  if (folder_slug.empty()) folder_slug = "account";

  std::vector<BreadcrumbEntry> entries;
  for (std::size_t i = header; i < lines.size(); ++i)
    if (auto entry = read_row(lines[i], *layout, label)) entries.push_back(std::move(*entry));
  // Rows without a time share their day's midnight, so a stable sort is needed to keep them in the
  // file's order.
  std::ranges::stable_sort(entries, {}, &BreadcrumbEntry::ts);
  return importers::write_entries(std::move(entries), {}, source, folders,
                                  "transactions/" + folder_slug, importers::Merge::Replace);
}

}  // namespace qm::transactions
