/*
 * Turns the text of one asset note into the array of column values for a registry row, and binds
 * that array to a prepared insert. The path entry reads the file and its modification time, then
 * hands both to the text entry, which parses the front matter and fills the values by position.
 * Small converters map each optional field to a SQL value, with an absent field becoming NULL. The
 * binder walks the same array in order, so positions here, the column list in the statement and
 * the index constants in the header have to change together.
 */
#include "services/registry_rows.hpp"

#include <openssl/sha.h>

#include "base/unicode.hpp"
#include "services/registry_internal.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry_index {
namespace {

SqlValue opt(const std::optional<std::string>& s) {
  return s ? SqlValue(*s) : SqlValue();
}
SqlValue opt(const std::optional<double>& d) {
  return d ? SqlValue(*d) : SqlValue();
}
SqlValue opt(const std::optional<int64_t>& i) {
  return i ? SqlValue(*i) : SqlValue();
}
// Keeps three states apart: absent is NULL, false is 0 and true is 1.
SqlValue flag(const std::optional<bool>& b) {
  return b ? SqlValue(int64_t{*b ? 1 : 0}) : SqlValue();
}

/// Lists are stored joined with ",".
SqlValue list(const std::optional<std::vector<std::string>>& v) {
  // An absent list is NULL but a present, empty one is stored as "". For example {"a", "b"}
  // becomes "a,b".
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

}  // namespace

// Gives a photo without its own identifier a repeatable one: the same trimmed source text produces
// the same value on each run. Other item types, a missing source and a source of only whitespace
// give nullopt.
std::optional<std::string> derive_photo_uuid(std::string_view item_type,
                                             const std::optional<std::string>& source) {
  if (item_type != "photo" || !source) return std::nullopt;
  std::string_view s = *source;
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return std::nullopt;
  // With " a.jpg " b is 1 and the last kept index is 5, so the length is 5 - 1 + 1 = 5.
  // Surrounding whitespace therefore does not change the hash.
  s = s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  std::string hex;
  // Only the first 16 of the 32 digest bytes are used. They give 32 hex digits, which the
  // 8-4-4-4-12 split below uses up exactly.
  for (int i = 0; i < 16; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20, 12));
}

Result<RegistryRow> row_from_note_text(const std::filesystem::path& note, std::string_view text,
                                       int64_t mtime) {
  AssetFrontmatter fm = QM_TRY(frontmatter::parse_asset_note(text));
  RegistryRow row;
  // Elements start as monostate, so a position that is not assigned below is bound as NULL.
  auto& v = row.values;
  std::string path = unicode::path_to_utf8_lossy(note);
  std::string item_type(vault_walk::item_type_for_path(path, fm.media_type));
  auto captured = frontmatter::capture_time(fm);

  v[0] = path;
  v[1] = item_type;
  // Whole seconds are stored, so 1999 ms becomes 1. A zero or negative timestamp leaves the column
  // NULL, which row_captured_at reports as no capture time.
  if (captured.timestamp_ms > 0) v[2] = int64_t{captured.timestamp_ms / 1000};
  v[3] = status(std::optional<AssetStatus>(fm.status));
  v[4] = status(fm.visual_status);
  v[5] = status(fm.audio_status);
  // An identifier written in the note wins; the derived one is only a fallback.
  v[6] = opt(fm.photo_uuid ? fm.photo_uuid : derive_photo_uuid(item_type, fm.source_file));
  v[7] = opt(fm.cloud_identifier);
  v[8] = opt(fm.media_type);
  v[9] = flag(fm.is_favorite);
  v[10] = flag(fm.is_hidden);
  v[11] = opt(fm.caption);
  v[12] = opt(fm.caption_model);
  // floor rounds down even before the epoch, where a plain duration_cast would round toward zero:
  // -1500 ms gives -2, not -1.
  if (fm.caption_retry_after)
    v[13] = int64_t{std::chrono::floor<std::chrono::seconds>(*fm.caption_retry_after)
                        .time_since_epoch()
                        .count()};
  v[14] = opt(fm.transcription);
  // Stored as value_name returns it, without the underscore removal that status() applies.
  if (fm.voice_source) v[15] = std::string(asset_frontmatter::value_name(*fm.voice_source));
  v[16] = opt(fm.source_file);
  v[17] = opt(fm.source_file_xxhash);
  v[18] = flag(fm.transcript_only);
  v[19] = opt(fm.transcription_error);
  v[20] = flag(fm.transcription_accepted);
  v[21] = opt(fm.duration_secs);
  // 22..27: time-entry columns stay NULL for asset notes.
  v[28] = opt(fm.identity ? fm.identity : fm.account_id);
  v[29] = opt(fm.registry_source);
  v[30] = opt(fm.registry_provider);
  v[31] = list(fm.life_domains);
  v[32] = mtime;
  v[33] = list(fm.people);
  v[34] = opt(fm.latitude);  // (0, 0) already repaired by the note reader
  v[35] = opt(fm.longitude);
  v[36] = opt(fm.locality);
  v[37] = opt(fm.country);
  v[38] = opt(fm.location_name);
  v[39] = list(fm.albums);
  v[40] = status(fm.triage_status);
  v[41] = flag(fm.triage_is_task);
  v[42] = opt(fm.triage_urgency);
  v[43] = flag(fm.triage_needs_claude);
  v[44] = opt(fm.triage_extracted_task);
  v[45] = flag(fm.triage_reminder_created);
  v[46] = opt(fm.ocr_text);
  v[47] = opt(fm.device_make);
  v[48] = opt(fm.device_model);
  v[49] = opt(fm.title);
  v[50] = opt(fm.source_clip);
  v[51] = flag(fm.no_location);
  v[52] = opt(fm.utc_offset);
  // Set to 1 or left NULL, never 0; the next column holds the field itself.
  if (fm.live_video) v[53] = int64_t{1};
  v[54] = opt(fm.live_video);
  v[55] = opt(fm.origin);
  v[56] = opt(fm.origin_app);
  v[57] = flag(fm.received);
  return row;
}

Result<RegistryRow> row_from_asset_note(const std::filesystem::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return fail(Error(fmt::format("Failed to read {}", note.string()), text.error()));
  return row_from_note_text(note, *text, vault_walk::mtime_secs(note));
}

std::optional<int64_t> row_captured_at(const RegistryRow& row) {
  const int64_t* captured = std::get_if<int64_t>(&row.values[RegistryRow::kCapturedAt]);
  return captured ? std::optional<int64_t>(*captured) : std::nullopt;
}

// NULL and "" both count as no text, the same test replace_fts_row uses to decide whether a note
// gets a full-text row.
bool row_has_text(const RegistryRow& row) {
  for (size_t col : {RegistryRow::kCaption, RegistryRow::kTranscription, RegistryRow::kOcrText}) {
    auto* v = std::get_if<std::string>(&row.values[col]);
    if (v && !v->empty()) return true;
  }
  return false;
}

Status insert_row_params(SQLite::Statement& stmt, const RegistryRow& row, int64_t rowid) {
  return guarded([&] {
    // SQLite treats an unbound parameter as NULL without an error, so a statement with too many
    // placeholders would otherwise store gaps silently.
    if (stmt.getBindParameterCount() != static_cast<int>(RegistryRow::kColumns + 1))
      throw std::runtime_error(
          fmt::format("Wrong number of parameters: expected {}, statement has {}",
                      RegistryRow::kColumns + 1, stmt.getBindParameterCount()));
    // SQLite refuses new bindings on a statement that has been stepped and not reset; this lets
    // one statement serve many rows.
    stmt.reset();
    for (size_t i = 0; i < RegistryRow::kColumns; ++i) {
      int idx = static_cast<int>(i + 1);
      // Text is bound without a copy, so the row must stay alive and unchanged until exec has
      // finished. Each call rebinds all parameters, so pointers from an earlier row are replaced
      // before the next run.
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              stmt.bind(idx);
            else if constexpr (std::is_same_v<T, std::string>)
              stmt.bindNoCopy(idx, x);
            else
              stmt.bind(idx, x);
          },
          row.values[i]);
    }
    stmt.bind(static_cast<int>(RegistryRow::kColumns + 1), rowid);
    stmt.exec();
  });
}

}  // namespace qm::registry_index
