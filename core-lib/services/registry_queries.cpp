// Reading rows back: timeline items, look-ups by hash, time entries, full text.
#include <ctime>

#include "base/unicode.hpp"
#include "services/registry_read.hpp"
#include "utils/frontmatter.hpp"

namespace qm::registry_index {

// Column order is a contract with item_from_row, which reads these 22 columns by position, 0 to
// 21. A column added, dropped or moved here has to change there too. The text ends after FROM so
// that a caller can append its own WHERE and ORDER BY.
const char* const kItemSelect =
    "SELECT file_path, item_type, captured_at as captured_at_epoch, status, visual_status, audio_status, "
    "photo_uuid, media_type, is_favorite, is_hidden, caption, transcription, voice_source, identity_id, "
    "source_file, source_file_xxhash, life_domains, transcript_only, people, location_name, locality, albums "
    "FROM registry_items";

namespace {

// Only the last extension is removed, so "a/b.note.md" gives "b.note". An empty path gives
// "unknown".
std::string stem_of(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  std::string stem = p.stem().string();
  return stem.empty() ? "unknown" : stem;
}

// Null and empty text both mean no list. Without the empty check, split_list_text would answer a
// list holding one empty string.
std::optional<std::vector<std::string>> list_of(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return split_list_text(*s);
}

}  // namespace

// Fills date and timestamp from seconds since the epoch. Without a capture time only the date is
// set, to "unknown", and the timestamp keeps the value it had.
void set_time(TimelineItem& item, std::optional<double> captured) {
  if (!captured) {
    item.date = "unknown";
    return;
  }
  // NaN becomes 0 here and the next line clamps, because casting a double that int64_t cannot hold
  // is undefined behaviour.
  double secs = std::isnan(*captured) ? 0 : std::trunc(*captured);
  auto date = frontmatter::local_date(static_cast<int64_t>(std::clamp(secs, -9.2e18, 9.2e18)));
  // A second with no local date falls back to today's date, and "unknown" is left for the case
  // where that fails too.
  if (!date) date = frontmatter::local_date(std::time(nullptr));
  item.date = date.value_or("unknown");
  // Milliseconds come from the untruncated value, so fractions survive: 1700000000.25 gives
  // 1700000000250.
  double ms = *captured * 1000;
  // The bounds are 2^63 as a double, the first value too large for int64_t. Anything at or past
  // them is pinned to the nearest limit before the cast.
  item.timestamp = std::isnan(ms)                 ? 0
                   : ms >= 9.2233720368547758e18  ? INT64_MAX
                   : ms <= -9.2233720368547758e18 ? INT64_MIN
                                                  : static_cast<int64_t>(ms);
}

// Reads the row the statement currently stands on and does not step it. A NULL in a required
// column (0, 1 or 3) or a value of the wrong type makes RowReader throw, which fails this row's
// result.
Result<TimelineItem> item_from_row(SQLite::Statement& q) {
  return guarded([&] {
    RowReader r{q};
    TimelineItem it;
    std::string file_path = r.required(0);
    it.type = r.required(1);
    auto captured = r.real(2);
    it.status = r.required(3);
    it.visual_status = r.text(4);
    it.audio_status = r.text(5);
    it.photo_uuid = r.text(6);
    it.media_type = r.text(7);
    it.is_favorite = r.flag(8);
    it.is_hidden = r.flag(9);
    it.caption = r.text(10);
    it.transcription = r.text(11);
    it.voice_source = r.text(12);
    it.identity_id = r.text(13);
    it.source_file = r.text(14);
    it.source_file_xxhash = r.text(15);
    it.life_domains = list_of(r.text(16));
    it.transcript_only = r.flag(17);
    it.people = list_of(r.text(18));
    it.location_name = r.text(19);
    it.locality = r.text(20);
    it.albums = list_of(r.text(21));
    if (it.type == "voice_memo") {
      it.id = "voice-memo-" + stem_of(file_path);
    } else if (it.type == "time_entry") {
      // The part before the first '#' supplies the stem and the part after the last '#' the tail:
      // "logs/acme/data.json#entry-3" gives "time-entry-data-entry-3".
      size_t first = file_path.find('#'), last = file_path.rfind('#');
      std::string before = first == std::string::npos ? file_path : file_path.substr(0, first);
      it.id = fmt::format("time-entry-{}-{}", stem_of(before),
                          last == std::string::npos ? file_path : file_path.substr(last + 1));
    } else {
      it.id = fmt::format("{}-{}", it.type, it.photo_uuid.value_or("unknown"));
    }
    set_time(it, captured);
    it.title = it.type == "photo"        ? "Photo"
               : it.type == "video"      ? "Video"
               : it.type == "voice_memo" ? "Voice Memo"
               : it.type == "time_entry" ? "Time Entry"
                                         : "Item";
    it.processed = it.status == "done";
    // Moved only now, since the ids above are built from file_path.
    it.file_path = std::move(file_path);
    return it;
  });
}

// Splits at each comma and trims the pieces but keeps empty ones: "a, b,,c" gives "a", "b", "",
// "c". Empty text gives one empty piece.
std::vector<std::string> split_list_text(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out.emplace_back(unicode::trim_white_space(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Holds the connection's lock until the last row is read. A row that cannot be converted is logged
// and skipped, while a failing query fails the whole call.
Result<std::vector<TimelineItem>> find_by_hash(const RegistryIndex& index, std::string_view hash) {
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  std::vector<TimelineItem> items;
  QM_TRY(guarded([&] {
    SQLite::Statement q(*s.db, std::string(kItemSelect) +
                                   " WHERE source_file_xxhash = ? ORDER BY captured_at DESC");
    q.bind(1, std::string(hash));
    while (q.executeStep()) {
      auto item = item_from_row(q);
      if (item)
        items.push_back(std::move(*item));
      else
        logger()->warn("Failed to parse row in find_by_hash: {}", item.error().display());
    }
  }));
  return items;
}

Result<std::vector<TimelineItem>> time_entries_in_range(const RegistryIndex& index,
                                                        const std::optional<std::string>& start,
                                                        const std::optional<std::string>& end) {
  // Conditions are joined into the SQL as text. They consist of this fixed string and integers
  // computed by add_date_bounds, which leaves out a bound whose date does not parse. The end day
  // is included, as its bound is the following midnight.
  std::vector<std::string> conditions{"item_type = 'time_entry'"};
  add_date_bounds(conditions, start, end);
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  std::vector<TimelineItem> items;
  QM_TRY(guarded([&] {
    SQLite::Statement q(
        *s.db, fmt::format("SELECT file_path, captured_at as captured_at_epoch, time_client, "
                           "time_project, time_category, time_hours, time_text, time_log_name FROM "
                           "registry_items WHERE {} ORDER BY captured_at DESC",
                           fmt::join(conditions, " AND ")));
    while (q.executeStep()) {
      // Caught per row, so a column of the wrong type costs that row and not the whole list.
      try {
        RowReader r{q};
        std::string path = r.required(0);
        auto captured = r.real(1);
        auto client = r.text(2), project = r.text(3), category = r.text(4);
        auto hours = r.real(5);
        auto text = r.text(6);
        auto log_name = r.text(7);
        TimelineItem it =
            log_line_item("time_entry", "time-entry", std::move(path), captured, log_name);
        it.transcription = std::move(text);
        it.title = log_name.value_or("Time Entry");
        std::vector<std::string> parts;
        // Absent and empty parts are dropped, but hours of 0 still print. Client "Acme", no
        // project, category "Dev" and 1.5 hours give "Acme / Dev / 1.50h".
        for (const auto& p : {client, project, category})
          if (p && !p->empty()) parts.push_back(*p);
        if (hours) parts.push_back(fmt::format("{:.2f}h", *hours));
        if (!parts.empty()) it.description = fmt::format("{}", fmt::join(parts, " / "));
        it.life_domains = std::vector<std::string>{"Career"};
        items.push_back(std::move(it));
      } catch (const std::exception& e) {
        logger()->warn("Failed to parse time entry row: {}", e.what());
      }
    }
  }));
  return items;
}

Result<std::vector<std::string>> search_text(const RegistryIndex& index, std::string_view query,
                                             int limit) {
  // Each word becomes a quoted FTS5 string (quotes doubled), so the user's
  // text can never be read as query syntax.
  std::string match;
  size_t i = 0;
  std::vector<std::string> words;
  while (i < query.size()) {
    // The cast matters for UTF-8 bytes above 127: isspace is undefined for a negative char.
    while (i < query.size() && std::isspace(static_cast<unsigned char>(query[i])))
      ++i;
    size_t b = i;
    while (i < query.size() && !std::isspace(static_cast<unsigned char>(query[i])))
      ++i;
    if (i > b) words.emplace_back(query.substr(b, i - b));
  }
  // With no words there is nothing to match, so the answer is empty before the lock is taken.
  if (words.empty()) return std::vector<std::string>{};
  for (size_t w = 0; w < words.size(); ++w) {
    std::string quoted = "\"";
    for (char c : words[w])
      quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    // Quoted words side by side must all match, and the star makes the last one a prefix, which
    // suits text still being typed. The input say "hi becomes "say" """hi"*.
    match += (w ? " " : "") + quoted + "\"" + (w + 1 == words.size() ? "*" : "");
  }
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  return guarded([&] {
    // Full-text rowids run newest first, so the match list is walked in
    // rowid order and the walk stops at the limit.
    SQLite::Statement q(
        *s.db,
        "SELECT file_path FROM registry_fts WHERE registry_fts MATCH ?1 ORDER BY rowid LIMIT ?2");
    q.bind(1, match);
    // SQLite reads a negative LIMIT as no limit.
    q.bind(2, limit);
    std::vector<std::string> out;
    while (q.executeStep())
      out.push_back(q.getColumn(0).getString());
    return out;
  });
}

}  // namespace qm::registry_index
