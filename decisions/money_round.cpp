/*
 * Turns the Markdown notes of a money folder into rows, amounts in cents and date labels. A note
 * is cut into lines by note_lines, read_table picks out a table from them, and source_row,
 * commitment_row and read_bills take their cells by header name rather than by position. Amounts
 * pass through parse_amount and dashed dates through split_date_slug; text that is no date comes
 * back from the label functions as written. The functions keep no state between calls, but the
 * lines returned by note_lines are views into the note, which must outlive them.
 */
#include "decisions/money_round.hpp"
#include "decisions/life_periods.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/unicode_letters.hpp"

namespace qm::money_round {
namespace {

// Indexed by the numeric value of MoneyFile, so the order must match the enum entry for entry:
// BillsFolder is 18, and entry 18 is "bills". A new kind needs its path at the same position.
constexpr std::string_view kRelativePaths[] = {
    "round.md", "ledger.md", "accepted.md", "favours.md", "axes.md",  "requests.md", "actions.md", "rows",
    "reports",  "items",     "views",       "raw",        "asks",     "evidence",    "lines",      "share",
    "phone",    "bills.md",  "bills",       "bills/files", "holdings", "debts.md",   "costs",      "research",
};



// The search resumes after the inserted text, so a replacement is not itself replaced again.
// `from` must not be empty, since an empty one is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Reads digits with an optional sign and gives none on overflow. The value is built up as a
// positive number, so the negation at the end cannot overflow; the price is that the lowest 64-bit
// value is refused.
std::optional<std::int64_t> read_whole(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!ascii::all_digits(text)) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text)
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      return std::nullopt;
  return negative ? -value : value;
}

// The cell under the column of that name (any case); empty when the column
// or the cell is missing.
std::string cell_named(const std::vector<std::string>& header, const std::vector<std::string>& row,
                       std::string_view name) {
  const std::string wanted = unicode::to_lower(name);
  // The first column with a matching header decides, even if its cell is blank and a later column
  // bears the same name.
  for (std::size_t i = 0; i < header.size(); ++i)
    if (unicode::to_lower(header[i]) == wanted) return i < row.size() ? row[i] : std::string();
  return "";
}

// The words must be lower-case, because read_bills lower-cases the status cell before comparing it
// with them.
constexpr std::pair<std::string_view, BillStatus> kBillStatusWords[] = {
    {"paid", BillStatus::Paid},         {"failed", BillStatus::Failed}, {"approved", BillStatus::Approved},
    {"declined", BillStatus::Declined}, {"found", BillStatus::Found},   {"scheduled", BillStatus::Scheduled},
    {"automatic", BillStatus::Automatic}, {"asked", BillStatus::Asked}, {"later", BillStatus::Later},
    {"yours", BillStatus::Yours},
};

// Letters, digits and the underscore count as word characters. A position where no UTF-8 sequence
// can be measured counts as a boundary.
bool is_word_character(std::string_view text, std::size_t pos) {
  const std::size_t length = unicode::utf8_sequence_length(text, pos);
  if (length == 0) return false;
  const char32_t c = unicode::decode_utf8(text, pos, length);
  return c == '_' || unicode_letters::is_alphanumeric(c);
}

// The character that ends just before `pos`.
std::size_t previous_character(std::string_view text, std::size_t pos) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for "é", stored as C3
  // A9, it stops at C3. `pos` must be above zero, or the subtraction wraps around.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

// Checks the shape only, four digits, two and two with hyphens between, so "2026-13-40" passes. A
// word character on either side rules the date out, as in "x2026-03-14" or "2026-03-145".
bool is_date_at(std::string_view text, std::size_t pos) {
  if (pos + 10 > text.size()) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const char c = text[pos + i];
    if (i == 4 || i == 7 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  if (pos > 0 && is_word_character(text, previous_character(text, pos))) return false;
  return pos + 10 >= text.size() || !is_word_character(text, pos + 10);
}

// Cuts the name to three bytes. The month must be 1 to 12, which split_date_slug has already
// ensured for the callers here.
std::string short_month(std::int64_t month) { return std::string(life_periods::month_name(static_cast<std::uint32_t>(month)).substr(0, 3)); }

}  // namespace

std::string_view relative_path(MoneyFile kind) { return kRelativePaths[static_cast<std::size_t>(kind)]; }

std::filesystem::path money_path(const std::filesystem::path& money_folder, MoneyFile kind) {
  std::filesystem::path out = money_folder;
  // Adding the path piece by piece makes "bills/files" two path components, joined with the
  // platform's own separator.
  for (const auto piece : ascii::split(relative_path(kind), '/')) out /= std::string(piece);
  return out;
}

// A line feed ends a line rather than starting another, so "a\n" gives one line and "a\n\n" gives
// "a" and an empty one. An empty note gives no lines.
std::vector<std::string_view> note_lines(std::string_view note) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < note.size()) {
    const auto lf = note.find('\n', pos);
    std::string_view line = note.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // A carriage return at the very end of the note, with no line feed after it, stays in the
    // line.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

// Reads one key of the front matter, which must open on the first line with "---". Keys are
// compared exactly, case included, and when a key is repeated the last one wins. Without a closing
// "---" the search runs on to the end of the note.
std::optional<std::string> yaml_value(std::string_view note, std::string_view key) {
  const auto lines = note_lines(note);
  if (lines.size() < 2 || unicode::trim_white_space(lines[0]) != "---") return std::nullopt;
  std::optional<std::string> found;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (unicode::trim_white_space(lines[i]) == "---") break;
    // Only the first colon separates key from value, so "time: 10:30" gives "10:30".
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view line_key = unicode::trim_white_space(lines[i].substr(0, colon));
    if (line_key.empty() || line_key != key) continue;
    std::string_view value = unicode::trim_white_space(lines[i].substr(colon + 1));
    // A comment needs two blanks before its "#": "flat #3" stays whole, while "flat  # old"
    // becomes "flat".
    if (const auto comment = value.find("  #"); comment != std::string_view::npos)
      value = unicode::trim_white_space(value.substr(0, comment));
    // The length check keeps a lone quotation mark from being taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = std::string(value);
  }
  return found;
}

// Joins the lines after the closing "---" with plain line feeds, so carriage returns before line
// feeds and a final line feed are lost. A note whose front matter is absent or never closed comes
// back unchanged.
std::string body_after_frontmatter(std::string_view note) {
  const auto lines = note_lines(note);
  if (lines.empty() || unicode::trim_white_space(lines[0]) != "---") return std::string(note);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (unicode::trim_white_space(lines[i]) != "---") continue;
    std::string body;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (j > i + 1) body += '\n';
      body.append(lines[j]);
    }
    return body;
  }
  return std::string(note);
}

// Expects the header at `start` and a separator line right below it; rows then follow for as long
// as lines begin with a pipe. Rows may be shorter or longer than the header, because the cell
// counts are not compared.
std::optional<MarkdownTable> read_table(const std::vector<std::string_view>& lines, std::size_t start) {
  const auto is_row = [](std::string_view line) {
    const std::string_view t = unicode::trim_white_space(line);
    return !t.empty() && t.front() == '|';
  };
  if (start >= lines.size() || !is_row(lines[start]) || start + 1 >= lines.size()) return std::nullopt;
  const std::string_view separator = unicode::trim_white_space(lines[start + 1]);
  // The separator must hold at least one hyphen, so a row of blank cells does not pass for one.
  if (!is_row(separator) || separator.find_first_not_of("|-: ") != std::string_view::npos ||
      separator.find('-') == std::string_view::npos)
    return std::nullopt;
  // The next line starts out as the end of the note, which is right for a table with nothing after
  // it; the loop overwrites it when another line follows.
  MarkdownTable table{split_cells(lines[start]), {}, lines.size()};
  for (std::size_t i = start + 2; i < lines.size(); ++i) {
    if (!is_row(lines[i])) {
      table.next_line = i;
      return table;
    }
    table.rows.push_back(split_cells(lines[i]));
  }
  return table;
}

// One outer pipe is taken off each end first, otherwise "| a | b |" would gain an empty cell on
// both sides. The closing pipe is optional.
std::vector<std::string> split_cells(std::string_view row) {
  std::string_view rest = unicode::trim_white_space(row);
  if (rest.starts_with('|')) rest.remove_prefix(1);
  if (!rest.empty() && rest.ends_with('|')) rest.remove_suffix(1);
  std::vector<std::string> cells;
  for (const auto piece : ascii::split(rest, '|')) cells.emplace_back(unicode::trim_white_space(piece));
  return cells;
}

// A lone hyphen, en dash or em dash stands for "nothing here". Other cells are returned as given,
// without trimming.
std::string cell_or_empty(std::string_view cell) {
  const std::string_view t = unicode::trim_white_space(cell);
  if (t == "-" || t == "\u2013" || t == "\u2014") return "";
  return std::string(cell);
}

// Removes the doubled markers wherever they stand, so "**Rent**" becomes "Rent"; single asterisks
// and underscores stay.
std::string strip_emphasis(std::string_view text) {
  std::string out(text);
  replace_all(out, "**", "");
  replace_all(out, "__", "");
  return std::string(unicode::trim_white_space(out));
}

// Normalises the text to an optional sign, digits and one period, then computes in integers so
// that no cent is lost to floating point. "1.234,50 €" becomes "1234.50", then 1234 * 100 + 50 =
// 123450.
std::optional<std::int64_t> parse_amount(std::string_view raw) {
  std::string text(raw);
  replace_all(text, "\u2212", "-");
  for (const std::string_view gone : {"\u20ac", "\u202f", "\u00a0", " "}) replace_all(text, gone, "");
  if (text.empty() || text == "-" || text == "\u2014") return std::nullopt;
  // With both marks present the later one is the decimal mark: "1,234.50" and "1.234,50" both give
  // 123450. With one kind alone it is taken as the decimal mark, so "1.234" is 123 cents, not a
  // thousand.
  const auto comma = text.find(',');
  const auto period = text.find('.');
  if (comma != std::string::npos && period != std::string::npos) {
    if (comma < period) {
      replace_all(text, ",", "");
    } else {
      replace_all(text, ".", "");
      replace_all(text, ",", ".");
    }
  } else if (comma != std::string::npos) {
    replace_all(text, ",", ".");
  }
  std::string_view rest = text;
  bool negative = false;
  if (rest.starts_with('-')) {
    negative = true;
    rest.remove_prefix(1);
  } else if (rest.starts_with('+')) {
    rest.remove_prefix(1);
  }
  const auto dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  // One side of the period may be missing, as in ".50" or "5.", but not both.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!ascii::all_digits(whole, ascii::Empty::Passes) ||
      !ascii::all_digits(fraction, ascii::Empty::Passes))
    return std::nullopt;
  std::int64_t value = 0;
  if (!whole.empty()) {
    // Only digits are left here, so this fails only when the number is too large.
    const auto read = read_whole(whole);
    if (!read) return std::nullopt;
    value = *read;
  }
  if (__builtin_mul_overflow(value, 100, &value)) return std::nullopt;
  std::int64_t cents = 0;
  // A missing digit counts as zero, so "3,5" is 350 cents and not 305.
  for (std::size_t i = 0; i < 2; ++i) cents = cents * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // The third decimal alone decides the rounding. "0,995" gives 99, rounded to 100, and the
  // addition below carries it to one full unit. The sign comes last, so halves round away from
  // zero.
  if (fraction.size() > 2 && fraction[2] >= '5') ++cents;
  if (__builtin_add_overflow(value, cents, &value)) return std::nullopt;
  return negative ? -value : value;
}

// Takes the run of digits, commas and periods from the first digit on, leaving out a sign or
// currency before it. Text without a readable amount is returned as it stands. `format_amount`
// must be set, since calling an empty std::function throws.
std::string yearly_amount_text(std::string_view text, const i18n::Locale& locale, const MoneyFormats& formats) {
  const auto first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::string(text);
  const auto end = text.find_first_not_of("0123456789,.", first);
  const auto amount = parse_amount(text.substr(first, end == std::string_view::npos ? end : end - first));
  if (!amount) return std::string(text);
  const std::string written = formats.format_amount(*amount, locale);
  if (unicode::to_lower(text).find("year") == std::string::npos) return written;
  return i18n::render_text("money", "ledger_a_year", {{"amount", written}}, locale);
}

// Empty pieces are dropped, so doubled or outer hyphens do no harm, but exactly three must remain.
// The month is checked because month names are looked up by it; the day is not, and the first
// piece may be any text.
std::optional<DateSlug> split_date_slug(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (const auto piece : ascii::split(text, '-'))
    if (!piece.empty()) pieces.push_back(piece);
  if (pieces.size() != 3) return std::nullopt;
  const auto month = read_whole(pieces[1]);
  const auto day = read_whole(pieces[2]);
  if (!month || !day || *month < 1 || *month > 12) return std::nullopt;
  return DateSlug{std::string(pieces[0]), *month, *day};
}

std::optional<std::string> date_label_by_pattern(std::string_view text, int kind, const i18n::Locale& locale,
                                                 const MoneyFormats& formats) {
  const auto slug = split_date_slug(text);
  if (!slug || !formats.format_date_pattern) return std::nullopt;
  // A first piece that is not a number falls back to the year 2000, so the pattern can still give
  // a label for the day and month.
  return formats.format_date_pattern(locale, kind, read_whole(slug->first).value_or(2000), slug->month, slug->day);
}

std::string period_label_from_slug(std::string_view text, const i18n::Locale& locale, const MoneyFormats& formats) {
  // The locale's own pattern comes first; the fixed day, month, year order is only the fallback.
  if (auto label = date_label_by_pattern(text, 2, locale, formats)) return std::move(*label);
  if (const auto slug = split_date_slug(text))
    return fmt::format("{} {} {}", slug->day, short_month(slug->month), slug->first);
  return std::string(text);
}

// Takes no locale, so unlike its neighbours it uses the built-in month name in every language.
std::string dashed_label(std::string_view text) {
  if (const auto slug = split_date_slug(text)) return fmt::format("{} {}", slug->day, short_month(slug->month));
  return std::string(text);
}

std::string long_date_label(std::string_view text, const i18n::Locale& locale, const MoneyFormats& formats) {
  if (auto label = date_label_by_pattern(text, 0, locale, formats)) return std::move(*label);
  if (const auto slug = split_date_slug(text)) return fmt::format("{} {}", slug->day, life_periods::month_name(static_cast<std::uint32_t>(slug->month)));
  return std::string(text);
}

// `lowered` must be the lower-cased `text`, and `label` must be lower-case already, as the search
// runs on `lowered`. An absent label gives an empty string.
std::string text_after_label(std::string_view lowered, std::string_view text, std::string_view label) {
  const auto found = lowered.find(label);
  if (found == std::string_view::npos) return "";
  // Lower-casing can change the byte length of some letters, and then a position in one text does
  // not fit the other. In that case the result is cut from the lower-cased text.
  const std::string_view source = lowered.size() == text.size() ? text : lowered;
  return std::string(ascii::trim(source.substr(found + label.size()), ": "));
}

// Removes the label only from the start of the text, ignoring case. If lower-casing changed the
// byte length, the prefix cannot be measured in the original, so the text is returned whole.
std::string strip_label(std::string_view text, std::string_view label) {
  const std::string lowered = unicode::to_lower(text);
  const std::string lowered_label = unicode::to_lower(label);
  if (lowered_label.empty() || !lowered.starts_with(lowered_label) || lowered.size() != text.size())
    return std::string(text);
  std::string_view rest = text.substr(lowered_label.size());
  // Blanks, commas, colons and middle dots at both ends.
  constexpr std::string_view kMiddleDot = "\u00b7";
  bool changed = true;
  // Each pass cuts at most one of each mark per end, so passes repeat until none cuts anything.
  // After the label "Rent", the text ": · 12," becomes " 12" in two passes and "12" in the third.
  while (changed && !rest.empty()) {
    changed = false;
    for (const std::string_view cut : {std::string_view(" "), std::string_view(","), std::string_view(":"), kMiddleDot}) {
      if (rest.starts_with(cut)) { rest.remove_prefix(cut.size()); changed = true; }
      if (rest.ends_with(cut)) { rest.remove_suffix(cut.size()); changed = true; }
    }
  }
  return std::string(rest);
}

std::optional<SourceRow> source_row(const std::vector<std::string>& header, std::size_t name_column,
                                    const std::vector<std::string>& row, const i18n::Locale& locale,
                                    const MoneyFormats& formats) {
  const std::string name = name_column < row.size() ? row[name_column] : std::string();
  if (name.empty() || name.starts_with("\u2014")) return std::nullopt;
  SourceRow out;
  out.source = name;
  out.rows = cell_or_empty(cell_named(header, row, "rows"));
  // Only an exact "0" drops the source; a blank or dashed count keeps it, with `rows` empty.
  if (out.rows == "0") return std::nullopt;
  const std::string window = cell_or_empty(cell_named(header, row, "window"));
  std::vector<std::string> dates;
  std::size_t pos = 0;
  // Replaces each date in the window by its label and copies everything else byte by byte. Without
  // a locale pattern, "2026-01-01 – 2026-03-14" becomes "1 Jan 2026 – 14 Mar 2026".
  while (pos < window.size()) {
    if (is_date_at(window, pos)) {
      const std::string date = window.substr(pos, 10);
      out.window_label += period_label_from_slug(date, locale, formats);
      dates.push_back(date);
      pos += 10;
    } else {
      out.window_label += window[pos++];
    }
  }
  // First and last follow the order of writing, not of time. A single date leaves `last_date`
  // empty.
  if (!dates.empty()) out.first_date = dates.front();
  if (dates.size() >= 2) out.last_date = dates.back();
  out.status = cell_named(header, row, "status");
  return out;
}

std::optional<CommitmentRow> commitment_row(const std::vector<std::string>& header, std::size_t name_column,
                                            const std::vector<std::string>& row) {
  const std::string_view cell =
      unicode::trim_white_space(name_column < row.size() ? std::string_view(row[name_column]) : "");
  CommitmentRow out;
  std::string_view name = cell;
  // Unwraps a cell that is one whole Markdown link: "[Rent](items/rent.md)" gives the name "Rent"
  // and the link "items/rent.md". The 3 stands for "](" and the closing bracket.
  if (const auto middle = cell.find("]("); cell.starts_with('[') && cell.ends_with(')') && middle != std::string_view::npos) {
    name = cell.substr(1, middle - 1);
    out.link = std::string(cell.substr(middle + 2, cell.size() - middle - 3));
  }
  // Emphasis is removed after the link is unwrapped, so "[**Rent**](...)" also gives a plain name.
  out.name = strip_emphasis(name);
  if (out.name.empty()) return std::nullopt;
  out.per_year = parse_amount(cell_named(header, row, "\u20ac/year"));
  out.cadence = cell_named(header, row, "cadence");
  out.last_seen = cell_named(header, row, "last seen");
  out.status = strip_emphasis(cell_named(header, row, "status"));
  out.recoverable = cell_named(header, row, "recoverable");
  return out;
}

std::optional<std::size_t> find_savings_total(std::string_view note) {
  constexpr std::string_view kMarker = "running total of verified savings:";
  // Adding the marker's length to `i`, rather than subtracting it from the size, keeps a note
  // shorter than the marker from wrapping around.
  for (std::size_t i = 0; i + kMarker.size() <= note.size(); ++i)
    if (ascii::equals_ignoring_case(note.substr(i, kMarker.size()), kMarker)) return i;
  return std::nullopt;
}

std::optional<std::int64_t> verified_savings_per_year(std::string_view note) {
  const auto marker = find_savings_total(note);
  if (!marker) return std::nullopt;
  // 34 is the length of the marker in find_savings_total; the two must change together.
  std::string_view rest = note.substr(*marker + 34);
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  // Splits the rest of the line at "**", so the odd pieces are the bold ones. " **240 €/year** so
  // far" gives " ", "240 €/year" and " so far", and the second yields 24000 cents.
  while (true) {
    const auto bold = rest.find("**", from);
    pieces.push_back(rest.substr(from, bold == std::string_view::npos ? bold : bold - from));
    if (bold == std::string_view::npos) break;
    from = bold + 2;
  }
  // Fewer than three pieces means the bold text was never opened or never closed.
  if (pieces.size() < 3) return std::nullopt;
  const std::string_view part = unicode::trim_white_space(pieces[1]);
  if (unicode::to_lower(part).find("year") == std::string::npos) return std::nullopt;
  const auto first = part.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  const auto end = part.find_first_not_of("0123456789,.", first);
  const auto amount = parse_amount(part.substr(first, end == std::string_view::npos ? end : end - first));
  if (!amount || *amount <= 0) return std::nullopt;
  return amount;
}

// Works on code points, so neighbours are whole characters. Only letters and digits join on to a
// word here: "rents" does not hold "rent" as a word.
bool whole_word_at(const std::u32string& text, const std::u32string& word, std::size_t position) {
  if (position + word.size() > text.size() || text.compare(position, word.size(), word) != 0) return false;
  if (position > 0 && unicode_letters::is_alphanumeric(text[position - 1])) return false;
  const std::size_t after = position + word.size();
  return after >= text.size() || !unicode_letters::is_alphanumeric(text[after]);
}

std::optional<std::size_t> column_index(const MarkdownTable& table, std::string_view name) {
  const std::string wanted = unicode::to_lower(name);
  // Picks the first match, the same column that cell_named reads.
  for (std::size_t i = 0; i < table.header.size(); ++i)
    if (unicode::to_lower(table.header[i]) == wanted) return i;
  return std::nullopt;
}

std::vector<BillRow> read_bills(std::string_view note) {
  std::vector<BillRow> bills;
  const auto lines = note_lines(note);
  for (std::size_t i = 0; i < lines.size();) {
    const auto table = read_table(lines, i);
    if (!table) {
      ++i;
      continue;
    }
    // Jumps past the whole table, whether or not it holds bills, so its rows are not tried again
    // as headers.
    i = table->next_line;
    if (!column_index(*table, "bill") || !column_index(*table, "status")) continue;
    for (const auto& row : table->rows) {
      BillRow bill;
      bill.bill = cell_named(table->header, row, "bill");
      if (bill.bill.empty()) continue;
      const std::string status = cell_named(table->header, row, "status");
      // "Failed: card expired" is split into the word "failed" and the details "card expired".
      // Without a colon the whole cell is the status word.
      const std::size_t colon = status.find(':');
      const std::string words = unicode::to_lower(unicode::trim_white_space(std::string_view(status).substr(0, colon)));
      if (colon != std::string::npos)
        bill.status_details =
            std::string(unicode::trim_white_space(std::string_view(status).substr(colon + 1)));
      // Unknown words leave the status unset, yet the bill is still listed.
      for (const auto& [word, value] : kBillStatusWords)
        if (words == word) bill.status = value;
      // The trimmed view points into a temporary string that lives only until the end of this
      // statement, so it is copied here.
      bill.amount = std::string(unicode::trim_white_space(cell_named(table->header, row, "amount")));
      bill.due = cell_named(table->header, row, "due");
      bill.from = cell_named(table->header, row, "from");
      bills.push_back(std::move(bill));
    }
  }
  return bills;
}

}  // namespace qm::money_round
