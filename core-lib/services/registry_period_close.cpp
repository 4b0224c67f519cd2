// Period-close rows: the bookkeeping notes (runs and materials) mirrored into
// period_close_runs and period_close_materials.
#include <charconv>
#include <fstream>

#include "services/dreamer_period_slug.hpp"
#include "services/registry_queries.hpp"
#include "services/registry_read.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry_index {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The pointer refers into `fm` and is valid only while that object lives unchanged. A key that is
// present with a null value still gives a pointer.
const json* value_of(const json& fm, std::string_view key) {
  if (!fm.is_object()) return nullptr;
  auto it = fm.find(key);
  return it == fm.end() ? nullptr : &*it;
}

int64_t sort_order_of(const json& fm) {
  const json* v = value_of(fm, "sort_order");
  if (!v) return 0;
  // Unsigned is tested first because is_number_integer is also true for unsigned values. One above
  // INT64_MAX becomes 0 instead of wrapping to a negative order.
  if (v->is_number_unsigned()) return v->get<uint64_t>() <= uint64_t(INT64_MAX) ? int64_t(v->get<uint64_t>()) : 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  return 0;
}

/// A decimal number: optional sign, digits, optional fraction.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s.size() > 1 && (s[1] == '+' || s[1] == '-')) return std::nullopt;
  }
  std::string_view body = s.empty() || (s[0] != '+' && s[0] != '-') ? s : s.substr(1);
  size_t dot = body.find('.');
  std::string_view whole = body.substr(0, dot), frac = dot == std::string_view::npos ? "" : body.substr(dot + 1);
  auto digits = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
  if ((whole.empty() && frac.empty()) || !digits(whole) || !digits(frac)) return std::nullopt;
  // Rebuilt in a form from_chars accepts: it takes no leading "+", and the added zeros fill empty
  // sides. "+.5" becomes "0.50" and "12." becomes "12.0".
  std::string text = fmt::format("{}{}.{}0", s.starts_with('-') ? "-" : "", whole.empty() ? "0" : whole, frac);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

/// True when the digits before the only separator of `s` are zero ("0,125",
/// "-0.125"): then the separator starts a fraction, never a thousands group.
bool zero_whole_part(std::string_view s, size_t sep) {
  std::string_view whole = s.substr(0, sep);
  // The sign is dropped before the zeros are tested. An empty whole part also counts as zero, so
  // ",125" is read as 0.125.
  if (!whole.empty() && (whole[0] == '+' || whole[0] == '-')) whole.remove_prefix(1);
  return whole.find_first_not_of('0') == std::string_view::npos;
}

// Settles which separator is the decimal mark, rewrites the text to use at most "." for it, and
// leaves the final check to parse_decimal. Text with no digits, such as "-", gives none there.
std::optional<double> amount_from_text(std::string_view raw) {
  std::string_view trimmed = trim_white(raw);
  std::string s;
  for (char c : trimmed)
    if ((c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.') s += c;
  if (s.empty()) return std::nullopt;
  auto erase_all = [&](char c) { std::erase(s, c); };
  auto replace_all = [&](char from, char to) { std::replace(s.begin(), s.end(), from, to); };
  size_t dot = s.rfind('.'), comma = s.rfind(',');
  bool has_dot = dot != std::string::npos, has_comma = comma != std::string::npos;
  if (has_dot && has_comma) {
    // With both kinds present, the later one is the decimal mark: "1.234,56" becomes "1234.56",
    // and "1,234.56" loses its comma to give the same.
    if (comma > dot) erase_all('.'), replace_all(',', '.');
    else erase_all(',');
  } else if (has_comma) {
    size_t after = s.size() - comma - 1;
    bool single = s.find(',') == comma;
    // "12,5" has one digit after the comma and becomes "12.5"; "0,125" has three but a zero whole
    // part, so it becomes "0.125". "1,234" meets neither test and becomes "1234".
    if (after == 1 || after == 2 || (single && zero_whole_part(s, comma))) replace_all(',', '.');
    else erase_all(',');
  } else if (has_dot) {
    // "1.234" is the shortest grouped form, five characters, and becomes "1234". "0.125" and
    // "12.50" keep their point.
    bool grouping = s.size() >= 5 && s.find('.') == dot && s.size() - dot - 1 == 3 && !zero_whole_part(s, dot);
    if (grouping) erase_all('.');
  }
  return parse_decimal(s);
}

std::optional<std::string> read_text(const fs::path& note) {
  std::ifstream in(note, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// bind with only an index stores NULL, so a missing key stays distinct from an empty text.
void bind_text(SQLite::Statement& q, int i, const std::optional<std::string>& v) { v ? q.bind(i, *v) : q.bind(i); }

}  // namespace

std::optional<std::string> front_matter_text(const json& fm, std::string_view key) {
  const json* v = value_of(fm, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string parent_folder_name(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  return paths::lossy_text(path.parent_path().filename());
}

// Searches from the end, so the innermost "bookkeeping" folder decides: bookkeeping/acme/... gives
// "acme". If a period slug follows directly, the books have no name and the result is empty.
std::string books_of_path(const fs::path& note) {
  std::vector<std::string> parts;
  for (const auto& c : note) parts.push_back(paths::lossy_text(c));
  for (size_t i = parts.size(); i-- > 0;) {
    if (parts[i] != "bookkeeping") continue;
    if (i + 1 >= parts.size()) return {};
    return dreamer_cron::is_period_slug(parts[i + 1]) ? std::string() : parts[i + 1];
  }
  return {};
}

// Numbers are taken as they are and texts go through the separator rules; other kinds, such as
// booleans or null, give none and are stored as NULL.
std::optional<double> material_amount(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return amount_from_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The "kind" value picks the table. A run is handled first and returns, so a run note that also
// has a line key never becomes a material.
Status write_period_close_rows(SQLite::Database& db, const fs::path& note) {
  std::string path = paths::lossy_text(note);
  auto text = read_text(note);
  if (!text)
    return fail(Error(fmt::format("read period-close file {}", path), std::make_error_code(std::errc::io_error)));
  auto parts = QM_TRY(frontmatter::split(*text));
  auto fm = frontmatter::read_yaml(parts.first);
  if (!fm) return fail(std::move(fm.error()).context(fmt::format("parse frontmatter {}", path)));
  std::string books = books_of_path(note);

  if (front_matter_text(*fm, "kind") == "period_close_run") {
    // The folder name stands in only when "period" is missing or not a string. An empty string is
    // kept, and then nothing is written.
    std::string period = front_matter_text(*fm, "period").value_or(parent_folder_name(note));
    if (period.empty()) return {};
    return guarded([&] {
      SQLite::Statement q(db,
                          "INSERT OR REPLACE INTO period_close_runs (books, period, phase, steps, current_activity, "
                          "status, accountant, started_at, updated_at, file_path, closed_via, interruptions) VALUES "
                          "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
      q.bind(1, books);
      q.bind(2, period);
      // Binding is by position: the seven keys fill ?3 to ?9 and must stay in the order of the
      // column list.
      int i = 3;
      for (const char* key : {"phase", "steps", "current_activity", "status", "accountant", "started_at", "updated_at"})
        bind_text(q, i++, front_matter_text(*fm, key));
      q.bind(10, path);
      bind_text(q, 11, front_matter_text(*fm, "closed_via"));
      bind_text(q, 12, front_matter_text(*fm, "interruptions"));
      q.exec();
    });
  }

  // Without a line key the note is not a material, which is a success and not an error.
  auto line_key = front_matter_text(*fm, "line_key");
  if (!line_key || line_key->empty()) return {};
  return guarded([&] {
    SQLite::Statement q(db,
                        "INSERT OR REPLACE INTO period_close_materials (line_key, books, period, kind, sort_order, "
                        "date, vendor, amount, currency, category, receipt_path, staged_as, confidence, status, "
                        "question_slug, label, source, detail, why, photo_uuid, instrument, allocation, updated_at, "
                        "file_path) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,"
                        "?21,?22,?23,?24)");
    q.bind(1, *line_key);
    q.bind(2, books);
    bind_text(q, 3, front_matter_text(*fm, "period"));
    bind_text(q, 4, front_matter_text(*fm, "kind"));
    q.bind(5, sort_order_of(*fm));
    bind_text(q, 6, front_matter_text(*fm, "date"));
    bind_text(q, 7, front_matter_text(*fm, "vendor"));
    const json* amount = value_of(*fm, "amount");
    auto value = amount ? material_amount(*amount) : std::nullopt;
    value ? q.bind(8, *value) : q.bind(8);
    // The fifteen keys fill ?9 to ?23 in column order, leaving ?24 for the path. A key added here
    // shifts the later ones, so the column list and the path's index must change with it.
    int i = 9;
    for (const char* key : {"currency", "category", "receipt_path", "staged_as", "confidence", "status",
                            "question_slug", "label", "source", "detail", "why", "photo_uuid", "instrument",
                            "allocation", "updated_at"})
      bind_text(q, i++, front_matter_text(*fm, key));
    q.bind(24, path);
    q.exec();
  });
}

Status index_period_close_file(const RegistryIndex& index, const fs::path& note) {
  Shared& s = index.shared();
  // write_period_close_rows expects its caller to hold this lock. The mutex is not recursive, so
  // neither that function nor anything it calls may take it again.
  std::lock_guard lock(s.mu);
  return write_period_close_rows(*s.db, note);
}

Status delete_period_close_rows(const RegistryIndex& index, const fs::path& note) {
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  // Must be the same text form that write_period_close_rows stored, or no row matches; matching
  // none still succeeds.
  std::string path = paths::lossy_text(note);
  // Both tables are cleared because the path alone does not tell a run from a material. A failure
  // in the first delete returns before the second runs.
  for (const char* sql : {"DELETE FROM period_close_runs WHERE file_path = ?1",
                          "DELETE FROM period_close_materials WHERE file_path = ?1"})
    QM_TRY(guarded([&] {
      SQLite::Statement q(*s.db, sql);
      q.bind(1, path);
      q.exec();
    }));
  return {};
}

}  // namespace qm::registry_index
