/*
 * Derives dates, counts and yes-or-no answers from the vault's Markdown notes by walking folders
 * and matching lines of text, without writing anything. The helpers list a folder, recognise a
 * date and read a front-matter line; the public functions combine them over the maps, the question
 * notes and the household-money files. No state is kept between calls, so each answer reflects the
 * files as they are read. A folder or note that can't be read mostly counts as absent, and
 * accepted_periods alone reports that case to its caller.
 */
#include "services/books/after_close_facts.hpp"

#include <algorithm>
#include <set>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/money_round.hpp"
#include "decisions/revenue_map.hpp"
#include "services/books/book_sets.hpp"
#include "utils/file_text.hpp"

namespace qm::after_close_facts {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMaps = "Notes/leadloom/maps";

// Lists files and folders alike, in no fixed order, so callers sort or just count. An error ends
// the walk and keeps what was found so far; a missing folder gives an empty list.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// "YYYY-MM-DD" at the start of the text.
bool starts_with_date(std::string_view text) {
  // The length test comes first because the indexing after it needs ten characters. Only the shape
  // is checked: "2025-99-99" passes too.
  return text.size() >= 10 && ascii::all_digits(text.substr(0, 4)) && text[4] == '-' &&
         ascii::all_digits(text.substr(5, 2)) && text[7] == '-' &&
         ascii::all_digits(text.substr(8, 2));
}

// Strips outer white space, then any run of either quote mark at each end. The result is a view
// into the caller's text and lives no longer than it.
std::string_view unquoted(std::string_view value) {
  value = unicode::trim_white_space(value);
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return value;
}

// The value of the first front-matter line that begins with "key:".
std::optional<std::string_view> front_line(std::string_view note, std::string_view key) {
  const auto lines = money_round::note_lines(note);
  // Without "---" as the very first line there is no front matter, and a matching line in the body
  // must not be taken for a field.
  if (lines.empty() || lines[0] != "---") return std::nullopt;
  // The colon must follow the key directly, so "last_scan" doesn't match "last_scan_by: x". The
  // value is returned with its leading space, which callers trim.
  for (std::size_t i = 1; i < lines.size() && lines[i] != "---"; ++i)
    if (lines[i].starts_with(key) && lines[i].substr(key.size()).starts_with(':'))
      return lines[i].substr(key.size() + 1);
  return std::nullopt;
}

// Every question note of every identity, read.
template <class F>
void each_question(const fs::path& vault, F f) {
  // Walks Registry/<identity>/questions/<card>. A plain file directly in Registry has no such
  // subfolder and so contributes nothing.
  for (const auto& identity : entries(vault / "Registry"))
    for (const auto& card : entries(identity / "questions"))
      if (auto text = file_text::read_all(card)) f(*text);
}

}  // namespace

// Gathers months from four places in each map: the scan dates in map.md, the log lines of its
// parties, and the names in drafts and campaigns. The set removes duplicates and keeps the months
// in order.
std::vector<std::string> map_work_months(const fs::path& vault, std::string_view today) {
  std::set<std::string> months;
  auto add = [&](std::string_view date) {
    // Dates of the form YYYY-MM-DD sort as text just as they do in time, so a plain comparison
    // drops those after today.
    if (date <= today) months.insert(std::string(date.substr(0, 7)));
  };
  for (const auto& map : entries(vault / kMaps)) {
    auto md = file_text::read_all(map / "map.md");
    if (!md) continue;
    const auto first_scan = revenue_map::first_scan_done(*md);
    // A map without a finished first scan is skipped whole, its parties, drafts and campaigns
    // included.
    if (!first_scan) continue;
    if (const auto last = front_line(*md, "last_scan")) {
      const std::string_view value = unquoted(*last);
      if (value.size() >= 7 && ascii::all_digits(value.substr(0, 4)) && value[4] == '-' &&
          ascii::all_digits(value.substr(5, 2))) {
        // Only the month of last_scan is read, so it is tested by its first day: with today
        // 2025-03-15, "2025-03" counts as 2025-03-01 and is kept, while "2025-04" is dropped.
        if (std::string(value.substr(0, 7)) + "-01" <= today) months.insert(std::string(value.substr(0, 7)));
      } else {
        // A last_scan that doesn't begin with a year and month falls back to the date of the first
        // scan, as does a missing one.
        add(*first_scan);
      }
    } else {
      add(*first_scan);
    }
    // A log line looks like "- 2025-03-04 · text": the date fills characters 2 to 11 and the
    // separator must start at 12. The date test runs first and guarantees the line is long enough
    // for that.
    for (const auto& party : entries(map / "parties"))
      if (auto text = file_text::read_all(party))
        for (const std::string_view line : money_round::note_lines(*text))
          if (line.starts_with("- ") && starts_with_date(line.substr(2)) && line.substr(12).starts_with(" · "))
            add(line.substr(2, 10));
    for (const char* folder : {"drafts", "campaigns"})
      for (const auto& dated : entries(map / folder)) {
        const std::string name = unicode::path_to_utf8_lossy(dated.filename());
        if (starts_with_date(name)) add(std::string_view(name).substr(0, 10));
      }
  }
  return {months.begin(), months.end()};
}

bool open_scan_question_exists(const fs::path& vault) {
  bool found = false;
  // The flags are collected over the whole note before they are judged, so the order of its lines
  // doesn't matter. After the first hit the remaining notes are passed over.
  each_question(vault, [&](const std::string& text) {
    if (found) return;
    bool scan = false, favour = false, open = false, answered = false, picked_up = false;
    for (const std::string_view line : money_round::note_lines(text)) {
      const std::string_view t = unicode::trim_white_space(line);
      scan = scan || t == "asked_by: dreamer:growth-round" || t == "asked_by: dreamer:map-scan";
      favour = favour || t == "kind: favour";
      open = open || t == "status: open";
      answered = answered || t == "status: answered";
      picked_up = picked_up || (line.size() >= 13 && line.starts_with("picked_up_at:"));
    }
    found = scan && !favour && (open || (answered && !picked_up));
  });
  return found;
}

std::uint64_t count_marked_questions(const fs::path& vault, std::string_view marker) {
  std::uint64_t count = 0;
  each_question(vault, [&](const std::string& text) {
    // The marker is searched anywhere in the text, body included, unlike the whole-line match of
    // open_scan_question_exists.
    if (text.find(marker) != std::string::npos && text.find("kind: favour") == std::string::npos) ++count;
  });
  return count;
}

fs::path money_folder(const fs::path& vault, const std::optional<std::string>& set) {
  // An empty set name means the same as none: the main household folder.
  if (!set || set->empty()) return vault / "Notes" / "money";
  return book_sets::sets_dir(vault, book_sets::SetKind::Money) / *set;
}

std::optional<std::vector<std::string>> accepted_periods(const fs::path& vault) {
  auto text = file_text::read_all(money_round::money_path(money_folder(vault, std::nullopt),
                                                           money_round::MoneyFile::Accepted));
  // None means the file couldn't be read; a readable file without list items gives an empty list
  // instead.
  if (!text) return std::nullopt;
  std::vector<std::string> periods;
  for (const std::string_view line : money_round::note_lines(*text)) {
    const std::string_view rest = unicode::trim_white_space_start(line);
    if (!rest.starts_with("- ")) continue;
    // Only the first word of an item is the period: "- 2025-03 agreed by both" gives "2025-03".
    const auto words = unicode::split_white_space(rest.substr(2));
    if (!words.empty()) periods.emplace_back(words.front());
  }
  return periods;
}

period_close_records::Facts map_ask_facts(const fs::path& vault) {
  period_close_records::Facts facts;
  // Parties are counted per map, so one that has a note on two maps counts twice.
  for (const auto& map : entries(vault / kMaps))
    for (const auto& party : entries(map / "parties"))
      if (party.extension() == ".md") ++facts.transactions;
  facts.questions_asked = static_cast<std::int64_t>(count_marked_questions(vault, "asked_by: dreamer:growth-round") +
                                                    count_marked_questions(vault, "asked_by: dreamer:map-scan"));
  return facts;
}

period_close_records::Facts money_ask_facts(const fs::path& vault, std::string_view period) {
  period_close_records::Facts facts;
  const fs::path rows = money_round::money_path(money_folder(vault, std::nullopt), money_round::MoneyFile::Rows) /
                        (std::string(period) + ".md");
  if (auto text = file_text::read_all(rows)) {
    std::int64_t table = 0;
    for (const std::string_view line : money_round::note_lines(*text))
      if (line.size() >= 2 && line.starts_with("| ")) ++table;
    // The heading row is taken off. A heading, a "|---|---|" rule and three rows give 4, as the
    // rule lacks the space after its bar, and so 3 transactions. The floor of 0 covers a file
    // without a table.
    facts.transactions = std::max<std::int64_t>(table - 1, 0);
  }
  facts.questions_asked = static_cast<std::int64_t>(count_marked_questions(vault, "asked_by: dreamer:money-round"));
  return facts;
}

bool is_open_ask(std::string_view note, std::int64_t now) {
  std::optional<std::string_view> status, asked_at;
  for (const std::string_view line : money_round::note_lines(note)) {
    // The first line of each key wins, so later text that repeats "status:" can't change the
    // answer.
    if (!status && line.starts_with("status:")) status = unquoted(line.substr(7));
    if (!asked_at && line.starts_with("asked_at:")) asked_at = unquoted(line.substr(9));
  }
  if (status != "open" || !asked_at) return false;
  const auto at = utc_time::parse_rfc3339_seconds(*asked_at);
  // A time that can't be parsed counts as not open. The limit is strict: asked at 1000, the note
  // is open at 1061 but not at 1060.
  return at && now - *at > 60;
}

}  // namespace qm::after_close_facts
