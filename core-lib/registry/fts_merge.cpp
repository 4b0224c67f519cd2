/*
 * Joins full-text tables of one name, held in several databases, into a single table by copying
 * their stored pages instead of indexing the text again. Each part's segments get fresh numbers,
 * its pages and index rows are copied under those numbers, and its other backing tables are copied
 * unchanged. The joined structure and totals are written last, once every part has been added up.
 * The parts must not share row ids, and the target must already declare the same table. Helpers
 * throw on trouble and merge_tables turns that into a failed Status; it opens no transaction, so
 * undoing a partial join is up to the caller.
 */
#include "registry/fts_merge.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace qm::registry {

namespace {

// The stored form of a full-text table (SQLite's FTS5, version 4). Its
// "_data" table holds, by row number: 1, the totals (the row count, then
// the tokens of each column); 10, the structure (which segments there are,
// level by level); and the pages of every segment, numbered with the
// segment's number in bits 37 and up.
constexpr int64_t kTotalsRow = 1;
constexpr int64_t kStructureRow = 10;
constexpr int kSegmentShift = 37;
// The part of a page's row number that stays as it is when its segment is renumbered.
constexpr int64_t kPageMask = (int64_t{1} << kSegmentShift) - 1;
constexpr uint64_t kMaxSegment = 65535;
/// What a structure that uses the later form begins with, after its cookie.
constexpr unsigned char kLaterStructure[4] = {0xff, 0x00, 0x00, 0x01};

struct Segment {
  uint64_t id, first_page, last_page;
};

// The segments of all levels sit in one list, so which level a segment was on is not kept.
struct Structure {
  unsigned char cookie[4] = {0, 0, 0, 0};
  uint64_t levels = 0;
  uint64_t writes = 0;
  std::vector<Segment> segments;
};

[[noreturn]] void refuse(const std::string& why) {
  throw std::runtime_error("cannot join the full-text tables: " + why);
}

// Reads one number and moves p past it. Refusing at the record's end also stops loops driven by a
// damaged count.
uint64_t take(const unsigned char*& p, const unsigned char* end) {
  uint64_t v = 0;
  size_t n = get_varint(p, end, v);
  if (n == 0) refuse("a stored number runs past its record");
  p += n;
  return v;
}

// The record is a four-byte cookie, then the level count, the segment count and the write counter.
// Each level follows with its merge count, its segment count and three numbers per segment.
Structure read_structure(const std::string& record) {
  if (record.size() < 4) refuse("the structure record is too short");
  auto p = reinterpret_cast<const unsigned char*>(record.data());
  const unsigned char* end = p + record.size();
  Structure s;
  std::memcpy(s.cookie, p, 4);
  p += 4;
  // This has to be tested before any number is taken, or the marker bytes would be read as the
  // level count.
  if (end - p >= 4 && std::memcmp(p, kLaterStructure, 4) == 0)
    refuse("the structure is of a later form");
  s.levels = take(p, end);
  uint64_t segments = take(p, end);
  s.writes = take(p, end);
  for (uint64_t level = 0; level < s.levels; ++level) {
    // A level that is partly merged carries state that the Structure here has no place for, so
    // such a part is refused.
    if (take(p, end) != 0) refuse("a merge is under way");
    uint64_t count = take(p, end);
    for (uint64_t i = 0; i < count; ++i) {
      Segment seg{};
      seg.id = take(p, end);
      seg.first_page = take(p, end);
      seg.last_page = take(p, end);
      s.segments.push_back(seg);
    }
  }
  // Both checks guard against a misread record: no bytes may be left over, and the levels must
  // list as many segments as the head announced.
  if (p != end || s.segments.size() != segments) refuse("the structure record does not add up");
  return s;
}

std::vector<uint64_t> read_totals(const std::string& record) {
  std::vector<uint64_t> totals;
  auto p = reinterpret_cast<const unsigned char*>(record.data());
  const unsigned char* end = p + record.size();
  while (p < end)
    totals.push_back(take(p, end));
  return totals;
}

/// A statement of SQLite's own interface, finalised when it goes.
class Raw {
 public:
  Raw(SQLite::Database& db, const std::string& sql) : db_(db.getHandle()) {
    if (int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr); rc != SQLITE_OK)
      throw SQLite::Exception(db_, rc);
  }
  ~Raw() { sqlite3_finalize(stmt_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  /// Steps a query; false when it is done.
  bool row() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw SQLite::Exception(db_, rc);
    return false;
  }
  /// Runs a write with the values bound and makes it ready for the next.
  void run() {
    // The statement must be one that returns no rows. The reset is needed because SQLite refuses
    // new bindings on a statement that has been stepped and not reset.
    if (int rc = sqlite3_step(stmt_); rc != SQLITE_DONE) throw SQLite::Exception(db_, rc);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  void check(int rc) const {
    if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

std::string blob_at(SQLite::Database& db, const std::string& data_table, int64_t row) {
  Raw q(db, fmt::format("SELECT block FROM \"{}\" WHERE id = ?1", data_table));
  q.check(sqlite3_bind_int64(q.get(), 1, row));
  if (!q.row()) refuse(fmt::format("row {} of {} is missing", row, data_table));
  auto bytes = static_cast<const char*>(sqlite3_column_blob(q.get(), 0));
  // SQLite answers a null pointer for an empty blob, hence the fallback to an empty string.
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(q.get(), 0)));
}

// Compares the prefix with substr because "_" is a wildcard in LIKE. For a table "notes" the first
// six characters must be "notes_", which leaves out "notes" itself. The sorted order lets the
// lists of two databases be compared directly.
std::vector<std::string> shadow_tables(SQLite::Database& db, const std::string& table) {
  std::vector<std::string> names;
  SQLite::Statement q(db,
                      "SELECT name FROM sqlite_master WHERE type='table' AND "
                      "substr(name, 1, length(?1) + 1) = ?1 || '_' ORDER BY name");
  q.bind(1, table);
  while (q.executeStep())
    names.push_back(q.getColumn(0).getString());
  return names;
}

/// Copies every row of `name` from `part` into `into` as it is.
void copy_rows(SQLite::Database& part, SQLite::Database& into, const std::string& name) {
  // Values are bound as SQLite holds them, so type and bytes survive. Columns are matched by
  // position, so both tables must have them in the same order.
  Raw from(part, fmt::format("SELECT * FROM \"{}\"", name));
  int columns = sqlite3_column_count(from.get());
  std::string marks;
  for (int c = 0; c < columns; ++c)
    marks += c ? ", ?" : "?";
  Raw to(into, fmt::format("INSERT INTO \"{}\" VALUES ({})", name, marks));
  while (from.row()) {
    for (int c = 0; c < columns; ++c)
      to.check(sqlite3_bind_value(to.get(), c + 1, sqlite3_column_value(from.get(), c)));
    to.run();
  }
}

}  // namespace

// Writes SQLite's variable-length integer: groups of seven bits, highest first, with the top bit
// set on every byte but the last. 300 splits into 2 and 44 and becomes the bytes 0x82 0x2c.
void put_varint(std::string& out, uint64_t v) {
  unsigned char bytes[9];
  // Eight groups of seven bits hold 56 bits. A value with any of its top eight bits set takes the
  // nine-byte form, whose last byte carries eight full bits.
  if (v & (uint64_t{0xff000000} << 32)) {
    bytes[8] = static_cast<unsigned char>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      bytes[i] = static_cast<unsigned char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    out.append(reinterpret_cast<const char*>(bytes), 9);
    return;
  }
  unsigned char reversed[9];
  int n = 0;
  // Testing at the end makes zero come out as one byte instead of none.
  do {
    reversed[n++] = static_cast<unsigned char>((v & 0x7f) | 0x80);
    v >>= 7;
  } while (v != 0);
  // The lowest group was produced first but is written last, so it is the one that must lose the
  // "more follows" bit.
  reversed[0] &= 0x7f;
  for (int i = 0; i < n; ++i)
    bytes[i] = reversed[n - 1 - i];
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

// Answers the bytes used, or 0 when the number is cut off by the end, in which case value is left
// untouched. 0x82 0x2c gives 2 * 128 + 44 = 300 and answers 2.
size_t get_varint(const unsigned char* p, const unsigned char* end, uint64_t& value) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (p + i >= end) return 0;
    v = (v << 7) | (p[i] & 0x7f);
    if ((p[i] & 0x80) == 0) {
      value = v;
      return i + 1;
    }
  }
  if (p + 8 >= end) return 0;
  value = (v << 8) | p[8];
  return 9;
}

Status merge_tables(std::span<SQLite::Database* const> parts, SQLite::Database& into,
                    const std::string& table) {
  try {
    if (parts.empty()) refuse("there is nothing to join");
    const std::string data = table + "_data", idx = table + "_idx", config = table + "_config";
    std::vector<std::string> tables = shadow_tables(into, table);
    for (SQLite::Database* part : parts)
      if (shadow_tables(*part, table) != tables)
        refuse("the tables are not declared alike");
    if (std::find(tables.begin(), tables.end(), data) == tables.end() ||
        std::find(tables.begin(), tables.end(), idx) == tables.end())
      refuse("the table keeps no segments");
    // A newly created full-text table already holds structure, totals and settings rows, which
    // would collide with the ones inserted below.
    for (const auto& name : tables)
      into.exec(fmt::format("DELETE FROM \"{}\"", name));

    Structure joined;
    std::vector<uint64_t> totals;
    uint64_t next_segment = 0;
    Raw put_page(into, fmt::format("INSERT INTO \"{}\" (id, block) VALUES (?1, ?2)", data));
    Raw put_index(into, fmt::format("INSERT INTO \"{}\" VALUES (?1, ?2, ?3)", idx));
    for (size_t k = 0; k < parts.size(); ++k) {
      SQLite::Database& part = *parts[k];
      Structure s = read_structure(blob_at(part, data, kStructureRow));
      std::vector<uint64_t> counts = read_totals(blob_at(part, data, kTotalsRow));
      // Totals are added place by place: a part with 10 rows and 200 tokens and one with 5 and 90
      // give 15 and 290.
      if (totals.size() < counts.size()) totals.resize(counts.size(), 0);
      for (size_t i = 0; i < counts.size(); ++i)
        totals[i] += counts[i];
      // The cookie belongs with the settings, which are also taken from the first part.
      if (k == 0) std::memcpy(joined.cookie, s.cookie, 4);
      joined.levels = std::max(joined.levels, s.levels);
      joined.writes += s.writes;
      std::map<uint64_t, uint64_t> renumbered;
      for (Segment seg : s.segments) {
        // Numbers run on across the parts, since each part counts its own segments and they would
        // clash. Segments 1 and 4 of the first part become 1 and 2, and segment 1 of the second
        // becomes 3.
        if (++next_segment > kMaxSegment) refuse("too many segments");
        renumbered[seg.id] = next_segment;
        seg.id = next_segment;
        joined.segments.push_back(seg);
      }
      auto new_segment = [&](uint64_t old) {
        auto it = renumbered.find(old);
        if (it == renumbered.end()) refuse(fmt::format("segment {} is not in the structure", old));
        return static_cast<int64_t>(it->second);
      };
      Raw pages(part, fmt::format("SELECT id, block FROM \"{}\" ORDER BY id", data));
      while (pages.row()) {
        int64_t id = sqlite3_column_int64(pages.get(), 0);
        // These two rows describe one part alone; their joined forms are written at the end.
        if (id == kTotalsRow || id == kStructureRow) continue;
        if (id >> kSegmentShift == 0) refuse(fmt::format("row {} is of an unknown kind", id));
        // Only the segment number changes: page 6 of segment 4, renumbered to 2, moves from (4 <<
        // 37) + 6 to (2 << 37) + 6.
        int64_t moved = (new_segment(static_cast<uint64_t>(id >> kSegmentShift)) << kSegmentShift) |
                        (id & kPageMask);
        put_page.check(sqlite3_bind_int64(put_page.get(), 1, moved));
        put_page.check(sqlite3_bind_value(put_page.get(), 2, sqlite3_column_value(pages.get(), 1)));
        put_page.run();
      }
      // Page numbers count within a segment, so terms and pages are copied as they are and only
      // the segment number is replaced.
      Raw entries(part, fmt::format("SELECT segid, term, pgno FROM \"{}\" ORDER BY segid, term", idx));
      while (entries.row()) {
        put_index.check(sqlite3_bind_int64(
            put_index.get(), 1,
            new_segment(static_cast<uint64_t>(sqlite3_column_int64(entries.get(), 0)))));
        put_index.check(sqlite3_bind_value(put_index.get(), 2, sqlite3_column_value(entries.get(), 1)));
        put_index.check(sqlite3_bind_value(put_index.get(), 3, sqlite3_column_value(entries.get(), 2)));
        put_index.run();
      }
      for (const auto& name : tables) {
        if (name == data || name == idx) continue;
        // The settings are the same in every part: taken once.
        if (name == config && k > 0) continue;
        copy_rows(part, into, name);
      }
    }
    if (!joined.segments.empty() && joined.levels == 0) refuse("segments without a level");
    std::string structure(reinterpret_cast<const char*>(joined.cookie), 4);
    put_varint(structure, joined.levels);
    put_varint(structure, joined.segments.size());
    put_varint(structure, joined.writes);
    // Every segment on the top level, as one 'optimize' leaves it: no rows
    // are shared between them, so their order says nothing.
    for (uint64_t level = 0; level < joined.levels; ++level) {
      put_varint(structure, 0);
      // Lower levels are written empty. With three levels and five segments the pairs are 0 0, 0 0
      // and 0 5, the last followed by the five segments.
      bool top = level + 1 == joined.levels;
      put_varint(structure, top ? joined.segments.size() : 0);
      if (!top) continue;
      for (const Segment& seg : joined.segments) {
        put_varint(structure, seg.id);
        put_varint(structure, seg.first_page);
        put_varint(structure, seg.last_page);
      }
    }
    std::string total_record;
    for (uint64_t t : totals)
      put_varint(total_record, t);
    // Both row numbers are free here, because the target was emptied and the parts' own copies
    // were skipped.
    for (auto& [row, record] : {std::pair<int64_t, const std::string&>{kTotalsRow, total_record},
                                {kStructureRow, structure}}) {
      put_page.check(sqlite3_bind_int64(put_page.get(), 1, row));
      put_page.check(sqlite3_bind_blob(put_page.get(), 2, record.data(),
                                       static_cast<int>(record.size()), SQLITE_TRANSIENT));
      put_page.run();
    }
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace qm::registry
