// Bookkeeping period-close notes as rows of period_close_runs and
// period_close_materials, and the period-close pass of the full rebuild.
#include "registry/period_close.hpp"

#include <charconv>

#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "records/record_checks.hpp"
#include "registry/internal.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {

namespace fs = std::filesystem;
namespace yaml = codec::yaml;

namespace {

/// The signed 64-bit integer of a YAML integer; 0 for anything else.
int64_t sort_order_of(const yaml::Node* n) {
  // parse_int can hold more than 64 bits, so an integer too large for to_i64 also gives 0.
  if (n == nullptr || !n->is_scalar() || yaml::resolve(*n) != yaml::ScalarType::Int) return 0;
  auto i = yaml::parse_int(n->text);
  return i && i->to_i64() ? *i->to_i64() : 0;
}

// A YAML integer or float is read as the number it is, while text goes through parse_amount_text.
// An unquoted 1.234 is therefore 1.234, but the string "1.234" becomes 1234. A null, a boolean or
// a list gives none.
std::optional<double> amount_of(const yaml::Node* n) {
  if (n == nullptr || !n->is_scalar()) return std::nullopt;
  auto type = yaml::resolve(*n);
  if (type == yaml::ScalarType::Int || type == yaml::ScalarType::Float)
    return yaml::parse_float(n->text);
  if (type != yaml::ScalarType::String) return std::nullopt;
  return parse_amount_text(n->text);
}

// bind(i) without a value binds SQL NULL, so a missing key stays distinct from an empty text in
// the table.
void bind_opt(SQLite::Statement& q, int i, const std::optional<std::string>& v) {
  v ? q.bind(i, *v) : q.bind(i);
}

}  // namespace

std::string books_of_path(const fs::path& note) {
  std::vector<std::string> parts;
  for (const auto& p : note)
    parts.push_back(unicode::path_to_utf8_lossy(p));
  // Searches from the end, so the folder nearest the note decides when an outer one is also called
  // bookkeeping. For bookkeeping/shop/run.md the next part gives "shop"; for
  // bookkeeping/2024-Q1/run.md it is a period, and the books are empty.
  for (size_t i = parts.size(); i-- > 0;) {
    if (parts[i] != "bookkeeping") continue;
    if (i + 1 >= parts.size()) return {};
    return record_checks::is_period_slug(parts[i + 1]) ? std::string() : parts[i + 1];
  }
  return {};
}

std::optional<std::string> front_matter_text(const yaml::Node& fm, std::string_view key) {
  if (!fm.is_mapping()) return std::nullopt;
  return frontmatter::string_value(fm.find(key));
}

std::string parent_folder_name(const fs::path& p) {
  if (!p.has_parent_path()) return {};
  fs::path name = p.parent_path().filename();
  // The parent of "/run.md" is the root, which has no filename, hence the second test.
  return name.empty() ? std::string() : unicode::path_to_utf8_lossy(name);
}

// Keeps only digits, signs and separators, settles which separator is the decimal mark, then
// checks the whole text before converting it. Text without a digit, a sign in the middle as in
// "5-3", or a value out of double's range gives none.
std::optional<double> parse_amount_text(std::string_view raw) {
  size_t b = raw.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return std::nullopt;
  std::string s;
  for (char c : raw.substr(b))
    if ((c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.') s += c;
  if (s.empty()) return std::nullopt;
  size_t dot = s.rfind('.'), comma = s.rfind(',');
  auto erase_all = [&](char c) { std::erase(s, c); };
  // With both separators present the later one is the decimal mark: "1.234,56" loses its dot and
  // "1,234.56" its comma, and both end as 1234.56.
  if (dot != std::string::npos && comma != std::string::npos) {
    if (comma > dot) {
      erase_all('.');
      std::replace(s.begin(), s.end(), ',', '.');
    } else {
      erase_all(',');
    }
  } else if (comma != std::string::npos) {
    // "12,5" and "0,125" are fractions; "1,234" groups thousands.
    size_t first = s.find_first_not_of("+-");
    bool zero_lead = first != std::string::npos && s[first] == '0' && first + 1 == comma;
    size_t after = s.size() - comma - 1;
    // Each comma is replaced, not just the last, so "1,2,34" turns into "1.2.34", which the check
    // further down refuses.
    if ((after >= 1 && after <= 2) || zero_lead)
      std::replace(s.begin(), s.end(), ',', '.');
    else
      erase_all(',');
  } else if (dot != std::string::npos) {
    // "1.234" groups thousands; "0.125" is a fraction: a group separator never
    // follows a lone zero.
    size_t first = s.find_first_not_of("+-");
    bool zero_lead = first != std::string::npos && s[first] == '0' && first + 1 == dot;
    // Five characters is the shortest grouped form, "1.234", read as 1234. The shorter ".234"
    // stays a fraction, and so does "12.50" with its two decimals.
    if (s.size() >= 5 && std::count(s.begin(), s.end(), '.') == 1 && s.size() - dot - 1 == 3 &&
        !zero_lead)
      s.erase(dot, 1);
  }
  // An optional sign, digits, an optional fraction: nothing else.
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i, ++digits;
  }
  // digits counts both sides of the dot, so ".5" and "5." pass while a lone "." or "-" does not.
  if (i != s.size() || digits == 0) return std::nullopt;
  // from_chars reads "." whatever the process's locale says.
  double v = 0;
  // from_chars accepts a leading minus but no plus, so a plus is stepped over. Its end pointer
  // needs no test, because the loops above have already matched the text to its end.
  const char* start = s.data() + (s[0] == '+' ? 1 : 0);
  if (std::from_chars(start, s.data() + s.size(), v).ec != std::errc()) return std::nullopt;
  return v;
}

namespace {

/// The front matter of a bookkeeping note; fails when the note cannot be
/// read or its front matter does not parse.
Result<yaml::Node> read_front_matter(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text)
    return fail(Error(fmt::format("read period-close file {}", note.string()), text.error()));
  auto parts = QM_TRY(frontmatter::split(*text));
  auto fm = yaml::parse(parts.yaml);
  if (!fm)
    return fail(std::move(fm.error()).context(fmt::format("parse frontmatter {}", note.string())));
  return std::move(*fm);
}

/// Writes the run or material row of a note read as `front_matter`; fails
/// only when the index does.
Status write_rows_of_note(SQLite::Database& db, const fs::path& note,
                          const yaml::Node& front_matter) {
  const yaml::Node* fm = &front_matter;
  std::string books = books_of_path(note), path = unicode::path_to_utf8_lossy(note);
  // A value that is not a YAML string comes back as none and is stored as NULL.
  auto t = [&](std::string_view key) { return front_matter_text(*fm, key); };

  if (t("kind") == "period_close_run") {
    // An unquoted 2024 is a YAML integer and not text, so the folder name stands in and
    // 2024/run.md still gives "2024". An empty string in the note is not replaced, and then no row
    // is written.
    std::string period = t("period").value_or(parent_folder_name(note));
    if (period.empty()) return {};
    return guarded([&] {
      SQLite::Statement q(
          db,
          "INSERT OR REPLACE INTO period_close_runs (books, period, phase, steps, current_activity, "
          "status, accountant, started_at, updated_at, file_path, closed_via, interruptions) VALUES "
          "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
      q.bind(1, books);
      q.bind(2, period);
      // The keys fill ?3 to ?9 by position, so their order must follow the column list above.
      int i = 3;
      for (const char* k : {"phase", "steps", "current_activity", "status", "accountant",
                            "started_at", "updated_at"})
        bind_opt(q, i++, t(k));
      q.bind(10, path);
      bind_opt(q, 11, t("closed_via"));
      bind_opt(q, 12, t("interruptions"));
      q.exec();
    });
  }
  // Any note that is not a run is a material if it has a line_key; its kind is then just a column.
  auto line_key = t("line_key");
  if (!line_key || line_key->empty()) return {};
  return guarded([&] {
    SQLite::Statement q(
        db,
        "INSERT OR REPLACE INTO period_close_materials (line_key, books, period, kind, sort_order, "
        "date, vendor, amount, currency, category, receipt_path, staged_as, confidence, status, "
        "question_slug, label, source, detail, why, photo_uuid, instrument, allocation, updated_at, "
        "file_path) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,"
        "?21,?22,?23,?24)");
    q.bind(1, *line_key);
    q.bind(2, books);
    bind_opt(q, 3, t("period"));
    bind_opt(q, 4, t("kind"));
    // Unlike the text columns, a missing sort_order is stored as 0 and not as NULL.
    q.bind(5, sort_order_of(fm->find("sort_order")));
    bind_opt(q, 6, t("date"));
    bind_opt(q, 7, t("vendor"));
    auto amount = amount_of(fm->find("amount"));
    amount ? q.bind(8, *amount) : q.bind(8);
    // Fifteen keys fill ?9 to ?23, which leaves ?24 for the path. A new column has to shift both
    // the keys and the numbers bound by hand.
    int i = 9;
    for (const char* k : {"currency", "category", "receipt_path", "staged_as", "confidence",
                          "status", "question_slug", "label", "source", "detail", "why",
                          "photo_uuid", "instrument", "allocation", "updated_at"})
      bind_opt(q, i++, t(k));
    q.bind(24, path);
    q.exec();
  });
}

/// Records the file time the note was indexed with.
Status record_file_time(SQLite::Database& db, const fs::path& note) {
  return guarded([&] {
    SQLite::Statement q(db,
                        "INSERT OR REPLACE INTO period_close_files (file_path, file_mtime) VALUES "
                        "(?1, ?2)");
    // note_time_changes looks notes up by this same path text and compares this same whole-second
    // time. Another form of either would make each note look changed on every update pass.
    q.bind(1, unicode::path_to_utf8_lossy(note));
    q.bind(2, vault_walk::mtime_secs(note));
    q.exec();
  });
}

/// Removes the rows of a note and its file record.
Status remove_rows_of_path(SQLite::Database& db, const std::string& path) {
  // The file record has to go with the rows: if it stayed, an update pass would find the time
  // unchanged and not write the rows again.
  for (const char* sql : {"DELETE FROM period_close_runs WHERE file_path = ?1",
                          "DELETE FROM period_close_materials WHERE file_path = ?1",
                          "DELETE FROM period_close_files WHERE file_path = ?1"})
    QM_TRY(guarded([&] {
      SQLite::Statement q(db, sql);
      q.bind(1, path);
      q.exec();
    }));
  return {};
}

/// Writes a note's rows and its file time. A note that cannot be read or
/// parsed is warned about and keeps no rows and no file time (the next
/// update pass tries it again); a failing write of the index fails.
Status write_rows_unless_unreadable(SQLite::Database& db, const fs::path& note,
                                    uint64_t& written) {
  auto fm = read_front_matter(note);
  if (!fm) {
    logger()->warn("Failed to index {}: {}", note.string(), fm.error().display());
    // Answers success without counting the note, so one bad note does not undo the caller's whole
    // transaction.
    return {};
  }
  QM_TRY(write_rows_of_note(db, note, *fm));
  // Recorded even when the note gave no row, for instance for want of a line_key; otherwise it
  // would count as new on each update pass.
  QM_TRY(record_file_time(db, note));
  ++written;
  return {};
}

}  // namespace

Status write_period_close_rows(SQLite::Database& db, const fs::path& note) {
  // Here an unreadable note is an error for the caller, unlike in the two passes, and nothing has
  // been written at that point.
  auto fm = QM_TRY(read_front_matter(note));
  QM_TRY(write_rows_of_note(db, note, fm));
  return record_file_time(db, note);
}

Status index_period_close_file(const RegistryIndex& index, const fs::path& note) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  return write_period_close_rows(*s.db, note);
}

Status delete_period_close_rows(const RegistryIndex& index, const fs::path& note) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  // Only the path text is needed, so this works after the note has been deleted from disk.
  return remove_rows_of_path(*s.db, unicode::path_to_utf8_lossy(note));
}

void visit_period_close_notes(const fs::path& registry_dir,
                              const std::function<void(const fs::path&)>& note) {
  if (!registry_dir.has_parent_path()) return;
  // Notes lies beside the registry folder: /vault/registry leads to /vault/Notes/bookkeeping. If
  // that folder cannot be opened, no note is visited and no error is reported.
  fs::path books_dir = registry_dir.parent_path() / "Notes" / "bookkeeping";
  std::error_code ec;
  fs::directory_iterator it(books_dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // The checks inside a folder use their own error code, so a failure there skips that folder's
    // notes without ending the outer walk.
    std::error_code e;
    if (!it->is_directory(e)) continue;
    fs::path run = it->path() / "run.md";
    if (fs::is_regular_file(run, e)) note(run);
    fs::path items = it->path() / "items";
    if (!fs::is_directory(items, e)) continue;
    fs::directory_iterator notes(items, e);
    if (e) continue;
    for (; notes != end; notes.increment(e)) {
      if (e) break;
      // Takes direct entries of items only, and the extension must be lower case.
      if (notes->path().extension() == ".md") note(notes->path());
    }
  }
}

Result<uint64_t> reindex_period_close(SQLite::Database& db, const fs::path& registry_dir) {
  // The folders are walked before the transaction begins, so the write lock is not held during the
  // walk.
  std::vector<fs::path> notes;
  visit_period_close_notes(registry_dir, [&](const fs::path& note) { notes.push_back(note); });
  uint64_t count = 0;
  // In one transaction: the rows and the file times that tell the update
  // pass what is indexed never part, whatever fails.
  QM_TRY(in_transaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
    QM_TRY(exec(db,
                "DELETE FROM period_close_runs; DELETE FROM period_close_materials;"
                "DELETE FROM period_close_files;"));
    for (const auto& note : notes) QM_TRY(write_rows_unless_unreadable(db, note, count));
    return {};
  }));
  if (count > 0) logger()->info("Indexed {} period-close files during rebuild", count);
  return count;
}

NoteTimeChanges period_close_changes(IndexedTimes indexed, const fs::path& registry_dir) {
  std::vector<fs::path> found;
  visit_period_close_notes(registry_dir, [&](const fs::path& note) { found.push_back(note); });
  return note_time_changes(std::move(indexed), found);
}

Result<uint64_t> apply_period_close_changes(SQLite::Database& db,
                                            const NoteTimeChanges& changes) {
  // A changed note's rows are written anew: a line it no longer holds goes.
  uint64_t written = 0;
  for (const auto& note : changes.changed) {
    // This clears the file time too, so a note that has become unreadable has none and is tried
    // again next time.
    QM_TRY(remove_rows_of_path(db, unicode::path_to_utf8_lossy(note)));
    QM_TRY(write_rows_unless_unreadable(db, note, written));
  }
  for (const auto& path : changes.gone) QM_TRY(remove_rows_of_path(db, path));
  // Counts an unreadable note as well, since its old rows were removed.
  return changes.changed.size() + changes.gone.size();
}

}  // namespace qm::registry
