/*
 * Turns the YAML front matter of entity notes into rows of the entities table and keeps that table
 * in step with the notes on disk. The full rebuild and the update pass both load a note through
 * read_entity_row and store it with write_entity_row, so a note gives the same row either way. The
 * rebuild opens its own transaction, while apply_entity_changes must be called inside one. A row
 * is found again by the text of its note's path, so writing and removing have to spell that path
 * alike.
 */
#include "registry/entities.hpp"

#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "registry/internal.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {

namespace fs = std::filesystem;
namespace yaml = codec::yaml;

namespace {
std::optional<std::string> text_value(const yaml::Node& fm, const char* key) {
  return frontmatter::string_value(fm.find(key));
}
/// A non-negative integer (a tag other than the core ones looked through).
std::optional<int64_t> nonneg_int(const yaml::Node& fm, const char* key) {
  const yaml::Node* n = fm.find(key);
  if (n == nullptr || !n->is_scalar()) return std::nullopt;
  // An untagged value, the core integer tag and a local "!" tag pass; another core tag, such as
  // the string one, is refused.
  if (!n->tag.empty() && n->tag != "tag:yaml.org,2002:int" && !n->tag.starts_with("!"))
    return std::nullopt;
  // A quoted "12" is text, so it is not taken as a count.
  if (n->style != yaml::ScalarStyle::Plain) return std::nullopt;
  auto i = yaml::parse_int(n->text);
  if (!i || i->negative) return std::nullopt;
  return i->to_i64();
}
}  // namespace

// The entity type steers the rest: it picks the front matter keys the two dates come from and the
// fields that only one type fills.
std::optional<EntityRow> entity_row(const yaml::Node& fm, const fs::path& note,
                                    std::optional<std::string> identity_id,
                                    EntityTypeDefault type_default) {
  if (!fm.is_mapping()) return std::nullopt;
  EntityRow r;
  // A missing slug and an empty one are treated alike: no row.
  r.slug = text_value(fm, "slug").value_or("");
  if (r.slug.empty()) return std::nullopt;
  r.file_path = unicode::path_to_utf8_lossy(note);
  r.entity_type = text_value(fm, "entity_type")
                      .value_or(type_default == EntityTypeDefault::Unknown ? "unknown" : "");
  r.name = text_value(fm, "name").value_or("");
  const std::string& t = r.entity_type;
  // A question goes by its question text; "name" stays as the fallback when that field gives
  // nothing.
  if (t == "question") {
    if (auto q = frontmatter::yaml_string_field(fm, "question")) r.name = *q;
  }
  // Types not listed below leave both keys null and so get no dates. A place with first_visit
  // 2019-05-01 and no last_visit gets that date_start and an empty date_end.
  const char* keys[2] = {nullptr, nullptr};
  if (t == "era" || t == "event")
    keys[0] = "date_start", keys[1] = "date_end";
  else if (t == "place")
    keys[0] = "first_visit", keys[1] = "last_visit";
  else if (t == "group" || t == "person" || t == "device")
    keys[0] = "first_seen", keys[1] = "last_seen";
  else if (t == "source")
    keys[0] = "date_range_start", keys[1] = "date_range_end";
  else if (t == "question")
    keys[0] = "asked_at", keys[1] = "answered_at";
  if (keys[0]) r.date_start = text_value(fm, keys[0]), r.date_end = text_value(fm, keys[1]);
  r.confidence = text_value(fm, "confidence");
  if (t == "group") {
    if (const yaml::Node* members = fm.find("members"); members && members->is_sequence()) {
      // Members [ann, bob] become "ann,bob". Items without a string value are skipped, and an
      // empty list stores an empty string, not null.
      std::string joined;
      for (const auto& m : members->items)
        if (auto t = frontmatter::string_value(&m)) joined += (joined.empty() ? "" : ",") + *t;
      r.related_people = joined;
    }
  }
  // The first key with a usable number wins, zero included: a quoted photo_count beside
  // asset_count 7 gives 7, but photo_count 0 ends the search with 0.
  for (const char* k : {"photo_count", "asset_count", "visit_count"})
    if (auto n = nonneg_int(fm, k)) {
      r.asset_count = *n;
      break;
    }
  // A time of zero or below is not stored, so the row then carries no file time.
  if (int64_t m = vault_walk::mtime_secs(note); m > 0) r.file_mtime = m;
  if (t == "question") r.status = text_value(fm, "status").value_or("open");
  if (t == "person") {
    // Only a scalar that resolves to a YAML boolean and parses as true gives 1; a missing key or a
    // value of another type gives 0.
    const yaml::Node* me = fm.find("is_me");
    r.is_me = me && me->is_scalar() && yaml::resolve(*me) == yaml::ScalarType::Bool &&
                      yaml::parse_bool(me->text) == true
                  ? 1
                  : 0;
  }
  r.best_photo_uuid = text_value(fm, "best_photo_uuid");
  r.identity_id = std::move(identity_id);
  return r;
}

// The parameter numbers run one behind the columns after file_mtime, because indexed_at is filled
// by SQLite's own clock: status, the twelfth column, is ?11.
Status write_entity_row(SQLite::Database& db, const EntityRow& r) {
  return guarded([&] {
    SQLite::Statement q(
        db,
        "INSERT OR REPLACE INTO entities (file_path, entity_type, name, slug, date_start, date_end, "
        "confidence, related_people, asset_count, file_mtime, indexed_at, status, is_me, "
        "best_photo_uuid, identity_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "datetime('now'), ?11, ?12, ?13, ?14)");
    // Binding an index without a value stores null, which keeps an absent field apart from an
    // empty one.
    auto opt = [&](int i, const std::optional<std::string>& v) { v ? q.bind(i, *v) : q.bind(i); };
    q.bind(1, r.file_path);
    q.bind(2, r.entity_type);
    q.bind(3, r.name);
    q.bind(4, r.slug);
    opt(5, r.date_start);
    opt(6, r.date_end);
    opt(7, r.confidence);
    opt(8, r.related_people);
    q.bind(9, r.asset_count);
    r.file_mtime ? q.bind(10, *r.file_mtime) : q.bind(10);
    opt(11, r.status);
    q.bind(12, r.is_me);
    opt(13, r.best_photo_uuid);
    opt(14, r.identity_id);
    q.exec();
  });
}

void visit_entity_notes(const fs::path& registry_dir, const EntityNoteVisitor& note) {
  static constexpr const char* kFolders[] = {"people",    "places",  "sources",
                                             "eras",      "groups",  "narratives",
                                             "questions", "devices", "events"};
  std::error_code ec;
  fs::directory_iterator ids(registry_dir, ec), end;
  // A registry folder that cannot be opened yields no notes and no error.
  if (ec) return;
  for (; ids != end; ids.increment(ec)) {
    if (ec) break;
    std::error_code e;
    std::string id = ids->path().filename().string();
    // Hidden folders and "_unmapped" are not identities, and an entry whose kind cannot be read
    // counts as no directory.
    if (!ids->is_directory(e) || id.starts_with('.') || id == "_unmapped") continue;
    for (const char* folder : kFolders) {
      fs::path dir = ids->path() / folder;
      if (!fs::is_directory(dir, e)) continue;
      fs::directory_iterator notes(dir, e);
      if (e) continue;
      // A failing step ends this type folder only; the walk goes on with the next one.
      for (; notes != end; notes.increment(e)) {
        if (e) break;
        if (notes->path().extension() == ".md") note(notes->path(), id);
      }
    }
  }
}

namespace {
/// The row of one entity note as the rebuild reads it; none when the note
/// cannot be read or makes no row.
std::optional<EntityRow> read_entity_row(const fs::path& note, const std::string& identity) {
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto fm = frontmatter::parse_frontmatter_node(*text);
  if (!fm) return std::nullopt;
  return entity_row(*fm, note, identity, EntityTypeDefault::Empty);
}
}  // namespace

Result<uint64_t> reindex_entities(SQLite::Database& db, const fs::path& registry_dir) {
  std::vector<EntityRow> rows;
  // All notes are read before the transaction begins, so the index's write lock is not held during
  // the file reading.
  visit_entity_notes(registry_dir, [&](const fs::path& note, const std::string& identity) {
    if (auto row = read_entity_row(note, identity)) rows.push_back(std::move(*row));
  });
  QM_TRY(in_transaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
    for (const auto& row : rows) QM_TRY(write_entity_row(db, row));
    return {};
  }));
  const uint64_t count = rows.size();
  if (count > 0) logger()->info("Indexed {} entity files during rebuild", count);
  return count;
}

NoteTimeChanges entity_changes(IndexedTimes indexed, const fs::path& registry_dir) {
  std::vector<fs::path> found;
  visit_entity_notes(registry_dir,
                     [&](const fs::path& note, const std::string&) { found.push_back(note); });
  return note_time_changes(std::move(indexed), found);
}

Result<uint64_t> apply_entity_changes(SQLite::Database& db, const fs::path& registry_dir,
                                      const NoteTimeChanges& changes) {
  auto remove = [&](const std::string& path) {
    return guarded([&] {
      SQLite::Statement q(db, "DELETE FROM entities WHERE file_path = ?1");
      q.bind(1, path);
      q.exec();
    });
  };
  uint64_t done = 0;
  // A note that exists but cannot be read matches neither branch below and keeps its old row; it
  // is still counted in the answer.
  for (const auto& note : changes.changed) {
    // A path that gives no identity stores an empty id, not null.
    auto identity = vault_walk::identity_id_from_path(note, registry_dir).value_or("");
    // A note that no longer makes a row (its slug removed, say) loses the
    // row it had, as the rebuild would leave it out.
    if (auto row = read_entity_row(note, identity))
      QM_TRY(write_entity_row(db, *row));
    else if (file_text::is_missing(note) || file_text::read_all(note))
      QM_TRY(remove(unicode::path_to_utf8_lossy(note)));
    ++done;
  }
  for (const auto& path : changes.gone) QM_TRY(remove(path));
  return done + changes.gone.size();
}

}  // namespace qm::registry
