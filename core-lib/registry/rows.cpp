/*
 * Turns an asset note into a row of SQL values and writes that row through a prepared statement. A
 * note is read under a size limit, parsed and gathered into a NoteFacts, from which the functions
 * in the column table each take one value. Rows and insert statements walk that table in the same
 * order and skip the columns without such a function, while the CREATE list takes them all.
 * Position alone ties a value to its column, so insert_row needs a statement whose parameters come
 * from note_insert_sql. The capture time, path and text accessors find their values through
 * positions worked out from the same table at compile time.
 */
#include "registry/rows.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/unicode.hpp"
#include "registry/index.hpp"
#include "registry/internal.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {

// Holds references and a view, not copies, so it is valid only while the parsed note and the path
// it was built from are alive. The column functions return values of their own, which lets the row
// outlive it.
struct NoteFacts {
  const AssetFrontmatter& fm;
  const std::string& path;
  std::string_view item_type;
  std::optional<int64_t> captured_at;
  int64_t mtime;
};

namespace {

// An unset field becomes the empty alternative of SqlValue, which insert_row binds as NULL. A
// field that is set to an empty string stays an empty text and is not NULL.
SqlValue opt(const std::optional<std::string>& s) {
  return s ? SqlValue(*s) : SqlValue();
}
SqlValue opt(const std::optional<double>& d) {
  return d ? SqlValue(*d) : SqlValue();
}
SqlValue opt(const std::optional<int64_t>& i) {
  return i ? SqlValue(*i) : SqlValue();
}
// Keeps three states apart: NULL for unset, 0 for false and 1 for true.
SqlValue flag(const std::optional<bool>& b) {
  return b ? SqlValue(int64_t{*b ? 1 : 0}) : SqlValue();
}

/// Lists are stored joined with ",".
SqlValue list(const std::optional<std::vector<std::string>>& v) {
  // A missing list is NULL, but a list that is present with no elements is stored as an empty
  // text.
  if (!v) return SqlValue();
  std::string out;
  for (size_t i = 0; i < v->size(); ++i) {
    if (i) out += ',';
    out += (*v)[i];
  }
  return SqlValue(std::move(out));
}

/// Status values are stored by their lower-cased names with the words run
/// together ("not_applicable" -> "notapplicable").
template <class E>
SqlValue status(const std::optional<E>& v) {
  if (!v) return SqlValue();
  std::string stored;
  for (char c : asset_frontmatter::value_text(*v))
    if (c != '_') stored += c;
  return SqlValue(std::move(stored));
}

using N = const NoteFacts&;

/// The columns of registry_items in CREATE order (a rebuilt table has this
/// order; an older file has the later columns at its end).
constexpr ItemColumn kItemColumns[] = {
    {"file_path", "TEXT PRIMARY KEY", [](N n) { return SqlValue(n.path); }},
    {"item_type", "TEXT NOT NULL", [](N n) { return SqlValue(std::string(n.item_type)); }},
    {"captured_at", "INTEGER", [](N n) { return opt(n.captured_at); }},
    {"status", "TEXT", [](N n) { return status(std::optional<AssetStatus>(n.fm.status)); }},
    {"visual_status", "TEXT", [](N n) { return status(n.fm.visual_status); }},
    {"audio_status", "TEXT", [](N n) { return status(n.fm.audio_status); }},
    {"photo_uuid", "TEXT",
     [](N n) {
       // An identifier given in the note wins, even an empty one. Otherwise it is derived from the
       // source file, as repair_item_rows does for photo rows already in the index, and it stays
       // NULL when nothing can be derived.
       return opt(n.fm.photo_uuid
                      ? n.fm.photo_uuid
                      : registry::derive_photo_uuid(n.item_type, n.fm.source_file));
     }},
    {"cloud_identifier", "TEXT", [](N n) { return opt(n.fm.cloud_identifier); }},
    {"media_type", "TEXT", [](N n) { return opt(n.fm.media_type); }},
    {"is_favorite", "INTEGER", [](N n) { return flag(n.fm.is_favorite); }},
    {"is_hidden", "INTEGER", [](N n) { return flag(n.fm.is_hidden); }},
    {"caption_model", "TEXT", [](N n) { return opt(n.fm.caption_model); }, true},
    {"caption_retry_after", "INTEGER",
     [](N n) {
       // Floor drops the fraction towards the earlier second: 100.9 s is stored as 100, and a time
       // before the epoch such as -0.5 s as -1.
       if (!n.fm.caption_retry_after) return SqlValue();
       return SqlValue(int64_t{std::chrono::floor<std::chrono::seconds>(*n.fm.caption_retry_after)
                                   .time_since_epoch()
                                   .count()});
     },
     true},
    {"voice_source", "TEXT",
     [](N n) {
       // The name is stored just as value_name gives it, without the removal of underscores that
       // the status columns go through.
       return n.fm.voice_source
                  ? SqlValue(std::string(asset_frontmatter::value_name(*n.fm.voice_source)))
                  : SqlValue();
     }},
    {"source_file", "TEXT", [](N n) { return opt(n.fm.source_file); }},
    {"source_file_xxhash", "TEXT", [](N n) { return opt(n.fm.source_file_xxhash); }},
    {"transcript_only", "INTEGER", [](N n) { return flag(n.fm.transcript_only); }},
    {"transcription_error", "TEXT", [](N n) { return opt(n.fm.transcription_error); }, true},
    {"transcription_accepted", "INTEGER", [](N n) { return flag(n.fm.transcription_accepted); },
     true},
    {"duration_secs", "REAL", [](N n) { return opt(n.fm.duration_secs); }, true},
    // Written by the time-log rows only.
    {"time_client", "TEXT"},
    {"time_project", "TEXT"},
    {"time_category", "TEXT"},
    {"time_hours", "REAL"},
    {"time_text", "TEXT"},
    {"time_log_name", "TEXT"},
    {"identity_id", "TEXT",
     [](N n) { return opt(n.fm.identity ? n.fm.identity : n.fm.account_id); }},
    {"source_type", "TEXT", [](N n) { return opt(n.fm.registry_source); }},
    {"source_name", "TEXT", [](N n) { return opt(n.fm.registry_provider); }},
    {"life_domains", "TEXT", [](N n) { return list(n.fm.life_domains); }},
    {"file_mtime", "INTEGER", [](N n) { return SqlValue(n.mtime); }},
    {"indexed_at", "TEXT DEFAULT CURRENT_TIMESTAMP"},
    {"people", "TEXT", [](N n) { return list(n.fm.people); }},
    // (0, 0) is already repaired by the note reader.
    {"latitude", "REAL", [](N n) { return opt(n.fm.latitude); }},
    {"longitude", "REAL", [](N n) { return opt(n.fm.longitude); }},
    {"locality", "TEXT", [](N n) { return opt(n.fm.locality); }},
    {"country", "TEXT", [](N n) { return opt(n.fm.country); }},
    {"location_name", "TEXT", [](N n) { return opt(n.fm.location_name); }},
    {"albums", "TEXT", [](N n) { return list(n.fm.albums); }},
    {"triage_status", "TEXT", [](N n) { return status(n.fm.triage_status); }},
    {"triage_is_task", "INTEGER", [](N n) { return flag(n.fm.triage_is_task); }},
    {"triage_urgency", "TEXT", [](N n) { return opt(n.fm.triage_urgency); }},
    {"triage_needs_claude", "INTEGER", [](N n) { return flag(n.fm.triage_needs_claude); }},
    {"triage_extracted_task", "TEXT", [](N n) { return opt(n.fm.triage_extracted_task); }},
    {"triage_reminder_created", "INTEGER", [](N n) { return flag(n.fm.triage_reminder_created); }},
    {"device_make", "TEXT", [](N n) { return opt(n.fm.device_make); }, true},
    {"device_model", "TEXT", [](N n) { return opt(n.fm.device_model); }, true},
    {"title", "TEXT", [](N n) { return opt(n.fm.title); }, true},
    {"source_clip", "TEXT", [](N n) { return opt(n.fm.source_clip); }, true},
    {"no_location", "INTEGER", [](N n) { return flag(n.fm.no_location); }, true},
    {"utc_offset", "INTEGER", [](N n) { return opt(n.fm.utc_offset); }, true},
    // Copied from the photo facts.
    {"time_zone", "TEXT", nullptr, true},
    {"live_photo", "INTEGER",
     [](N n) { return n.fm.live_video ? SqlValue(int64_t{1}) : SqlValue(); }, true},
    {"origin", "TEXT", [](N n) { return opt(n.fm.origin); }, true},
    {"origin_app", "TEXT", [](N n) { return opt(n.fm.origin_app); }, true},
    {"received", "INTEGER", [](N n) { return flag(n.fm.received); }, true},
    {"live_video", "TEXT", [](N n) { return opt(n.fm.live_video); }, true},
    // The long texts last: every other column of a row is read without
    // walking their overflow pages.
    {"caption", "TEXT", [](N n) { return opt(n.fm.caption); }},
    {"transcription", "TEXT", [](N n) { return opt(n.fm.transcription); }},
    {"ocr_text", "TEXT", [](N n) { return opt(n.fm.ocr_text); }},
};

/// A column's place among the values of a note's row.
constexpr size_t row_position(std::string_view name) {
  // Counts only the columns a note writes, so the result can be lower than the index in the table.
  // For example, identity_id is at index 26 of the table but at 20 in a row, because the six
  // time-log columns before it have no from_note.
  size_t at = 0;
  for (const ItemColumn& c : kItemColumns) {
    // The constants below call this in constant evaluation, where reaching a throw is a compile
    // error. A renamed column, or one that loses its from_note, therefore stops the build instead
    // of giving a wrong position.
    if (c.name == name) return c.from_note ? at : throw "not a note column";
    if (c.from_note) ++at;
  }
  throw "no such column";
}

// Used to reserve a row's values in one allocation.
constexpr size_t kNoteColumnCount = [] {
  size_t n = 0;
  for (const ItemColumn& c : kItemColumns)
    n += c.from_note ? 1 : 0;
  return n;
}();

constexpr size_t kFilePathAt = row_position("file_path");
constexpr size_t kCapturedAtAt = row_position("captured_at");
/// In the full-text table's order.
constexpr std::array<size_t, 3> kTextsAt{row_position("caption"), row_position("transcription"),
                                         row_position("ocr_text")};

}  // namespace

std::span<const ItemColumn> item_columns() {
  return kItemColumns;
}

const std::string& items_columns_sql() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Initialisation of a local static is safe when several threads make the first call.
  static const std::string sql = [] {
    std::string out;
    for (const ItemColumn& c : kItemColumns)
      out += fmt::format("{}{} {}", out.empty() ? "" : ", ", c.name, c.sql_type);
    return out;
  }();
  return sql;
}

std::string note_insert_sql(std::string_view table, std::string_view verb) {
  std::string names, params;
  size_t n = 0;
  for (const ItemColumn& c : kItemColumns) {
    // The same test as in row_from_note_text, so ?1 stands for values[0], ?2 for values[1] and so
    // on. If the two tests differed, values would land in the wrong columns.
    if (!c.from_note) continue;
    ++n;
    names += fmt::format("{}, ", c.name);
    params += fmt::format("?{}, ", n);
  }
  // Both lists end in ", ", which lets rowid and its parameter follow directly. With just
  // file_path and item_type the result would read "(file_path, item_type, rowid) VALUES (?1, ?2,
  // ?3)".
  return fmt::format("{} INTO {} ({}rowid) VALUES ({}?{})", verb, table, names, params, n + 1);
}

// Needs a filled row, since the index into values is not checked. std::get throws if the value
// there is not a string.
const std::string& RegistryRow::file_path() const {
  return std::get<std::string>(values[kFilePathAt]);
}

std::optional<int64_t> RegistryRow::captured_at() const {
  const int64_t* captured = std::get_if<int64_t>(&values[kCapturedAtAt]);
  return captured ? std::optional<int64_t>(*captured) : std::nullopt;
}

// The pointers lead into this row's own values and are good only while the row exists and its
// values are left unchanged.
std::array<const std::string*, 3> RegistryRow::texts() const {
  std::array<const std::string*, 3> out{};
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = std::get_if<std::string>(&values[kTextsAt[i]]);
  return out;
}

// An empty text counts as none here, although texts() returns a non-null pointer for it.
bool RegistryRow::has_text() const {
  for (const std::string* text : texts())
    if (text && !text->empty()) return true;
  return false;
}

namespace {

// A timestamp of zero or below means no capture time. Others are cut to whole seconds: 1500 ms
// gives 1, and 999 ms gives 0, which still counts as a time.
std::optional<int64_t> capture_second(const AssetFrontmatter& fm) {
  auto captured = frontmatter::capture_time(fm);
  return captured.timestamp_ms > 0 ? std::optional<int64_t>(captured.timestamp_ms / 1000)
                                   : std::nullopt;
}

Result<std::string> read_note(const std::filesystem::path& note) {
  auto text = file_text::read_regular(note, kMaxNoteBytes);
  // The shift turns bytes into MiB for the message: 64 << 20 bytes reads as 64.
  if (!text && text.error() == file_text::Refusal::TooLarge)
    return fail(fmt::format("Left out {}: larger than {} MiB", note.string(), kMaxNoteBytes >> 20));
  if (!text) return fail(Error(fmt::format("Failed to read {}", note.string()), text.error()));
  return std::move(*text);
}

}  // namespace

Result<RegistryRow> row_from_note_text(const std::filesystem::path& note, std::string_view text,
                                       int64_t mtime) {
  AssetFrontmatter fm = QM_TRY(frontmatter::parse_asset_note(text));
  std::string path = unicode::path_to_utf8_lossy(note);
  // The type depends on the media type in the front matter as well as on the path, so the note has
  // to be parsed first.
  std::string_view item_type = vault_walk::item_type_for_path(path, fm.media_type);
  // The initialisers follow the field order of NoteFacts. fm and path are locals that the facts
  // refer to, so they must stay in place until the loop below has run.
  NoteFacts facts{fm, path, item_type, capture_second(fm), mtime};
  RegistryRow row;
  row.values.reserve(kNoteColumnCount);
  for (const ItemColumn& c : kItemColumns)
    if (c.from_note) row.values.push_back(c.from_note(facts));
  return row;
}

Result<RegistryRow> row_from_asset_note(const std::filesystem::path& note) {
  std::string text = QM_TRY(read_note(note));
  return row_from_note_text(note, text, vault_walk::mtime_secs(note));
}

Result<std::optional<int64_t>> capture_second_of_note(const std::filesystem::path& note) {
  std::string text = QM_TRY(read_note(note));
  // Parses the whole note rather than looking for the date alone, so a note that
  // row_from_asset_note rejects as unparsable is rejected here too.
  AssetFrontmatter fm = QM_TRY(frontmatter::parse_asset_note(text));
  return capture_second(fm);
}

Status insert_row(SQLite::Statement& stmt, const RegistryRow& row, int64_t rowid) {
  return registry::guarded([&] {
    int columns = static_cast<int>(row.values.size());
    // One parameter more than the values, for the rowid. SQLite treats a parameter that was never
    // bound as NULL, so without this check a statement made for more columns would write NULLs
    // without an error.
    if (stmt.getBindParameterCount() != columns + 1)
      throw std::runtime_error(
          fmt::format("Wrong number of parameters: expected {}, statement has {}", columns + 1,
                      stmt.getBindParameterCount()));
    // A statement that has run must be reset before it can be bound again. tryReset returns the
    // error of a previous failed run where reset would throw it, so one failed row does not make
    // the next one fail.
    stmt.tryReset();
    for (int i = 0; i < columns; ++i) {
      // Every parameter is bound again for each row, since a reset keeps old bindings and an unset
      // value would otherwise inherit the previous row's. Texts are bound without a copy, so the
      // row must stay alive and unchanged until exec has run.
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              stmt.bind(i + 1);
            else if constexpr (std::is_same_v<T, std::string>)
              stmt.bindNoCopy(i + 1, x);
            else
              stmt.bind(i + 1, x);
          },
          row.values[static_cast<size_t>(i)]);
    }
    // Parameters count from 1, so the values take 1 to columns and the rowid comes right after
    // them, where note_insert_sql puts it.
    stmt.bind(columns + 1, rowid);
    stmt.exec();
  });
}

}  // namespace qm::registry
