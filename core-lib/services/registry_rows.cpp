#include "services/registry_rows.hpp"

#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "services/registry_internal.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry_index {
namespace {

using nlohmann::json;

const char* type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "null";
  }
}

/// Reads the asset note's keys with the record's types. The asset note record
/// of the asset module takes this place once it lands; the mapping to columns
/// below stays.
class Fields {
 public:
  explicit Fields(const json& fm) : fm_(fm) {}

  const json* get(std::string_view key) const {
    auto it = fm_.find(key);
    if (it == fm_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  Result<std::optional<std::string>> text(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return type_error(key, *v, "a string");
    return std::optional<std::string>(v->get<std::string>());
  }
  Result<SqlValue> text_value(std::string_view key) const {
    auto t = QM_TRY(text(key));
    return t ? SqlValue(std::move(*t)) : SqlValue();
  }
  Result<SqlValue> flag(std::string_view key) const {
    const json* v = get(key);
    if (!v) return SqlValue();
    if (!v->is_boolean()) return type_error(key, *v, "a boolean");
    return SqlValue(int64_t{v->get<bool>() ? 1 : 0});
  }
  Result<SqlValue> integer(std::string_view key) const {
    const json* v = get(key);
    if (!v) return SqlValue();
    if (v->is_number_integer() && !v->is_number_unsigned()) return SqlValue(v->get<int64_t>());
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX)) return SqlValue(int64_t(v->get<uint64_t>()));
    return type_error(key, *v, "i64");
  }
  Result<std::optional<double>> real(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::optional<double>();
    if (!v->is_number()) return type_error(key, *v, "f64");
    return std::optional<double>(v->get<double>());
  }
  Result<SqlValue> list(std::string_view key) const {
    const json* v = get(key);
    if (!v) return SqlValue();
    if (!v->is_array()) return type_error(key, *v, "a sequence");
    std::string out;
    bool first = true;
    for (const auto& e : *v) {
      if (!e.is_string()) return type_error(key, e, "a string");
      if (!first) out += ',';
      out += e.get_ref<const std::string&>();
      first = false;
    }
    return SqlValue(std::move(out));
  }
  /// An enum value stored by its lower-cased name with the words run together.
  Result<SqlValue> status(std::string_view key, std::initializer_list<std::string_view> variants) const {
    auto t = QM_TRY(text(key));
    if (!t) return SqlValue();
    for (auto v : variants)
      if (*t == v) {
        std::string stored;
        for (char c : v)
          if (c != '_') stored += c;
        return SqlValue(std::move(stored));
      }
    return fail(field_error(key, fmt::format("unknown variant `{}`", *t)));
  }

 private:
  template <class T = void>
  std::unexpected<Error> type_error(std::string_view key, const json& v, std::string_view expected) const {
    return fail(field_error(key, fmt::format("invalid type: {}, expected {}", type_name(v), expected)));
  }
  static Error field_error(std::string_view key, std::string msg) {
    return Error(fmt::format("{}: {}", key, msg)).context("Failed to parse YAML frontmatter");
  }
  const json& fm_;
};

SqlValue opt(const std::optional<std::string>& s) { return s ? SqlValue(*s) : SqlValue(); }

}  // namespace

std::optional<std::string> derive_photo_uuid(std::string_view item_type, const std::optional<std::string>& source) {
  if (item_type != "photo" || !source) return std::nullopt;
  std::string_view s = *source;
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return std::nullopt;
  s = s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

Result<RegistryRow> row_from_note_text(const std::filesystem::path& note, std::string_view text, int64_t mtime) {
  json fm = QM_TRY(frontmatter::parse_frontmatter_value(text));
  Fields f(fm);
  RegistryRow row;
  auto& v = row.values;
  std::string path = paths::lossy_text(note);

  auto media_type = QM_TRY(f.text("media_type"));
  std::string item_type(paths::item_type_for_path(path, media_type));
  auto captured = frontmatter::capture_time(QM_TRY(f.text("captured_at")), QM_TRY(f.text("md_created_at")));

  v[0] = path;
  v[1] = item_type;
  if (captured.timestamp_ms > 0) v[2] = int64_t{captured.timestamp_ms / 1000};
  v[3] = QM_TRY(f.status("status", {"pending", "processing", "done", "failed"}));
  v[4] = QM_TRY(f.status("visual_status", {"pending", "processing", "done", "failed", "not_applicable"}));
  v[5] = QM_TRY(f.status("audio_status", {"pending", "processing", "done", "failed", "not_applicable", "cancelled"}));
  auto photo_uuid = QM_TRY(f.text("photo_uuid"));
  auto source_file = QM_TRY(f.text("source_file"));
  v[6] = opt(photo_uuid ? photo_uuid : derive_photo_uuid(item_type, source_file));
  v[7] = QM_TRY(f.text_value("cloud_identifier"));
  v[8] = opt(media_type);
  v[9] = QM_TRY(f.flag("is_favorite"));
  v[10] = QM_TRY(f.flag("is_hidden"));
  v[11] = QM_TRY(f.text_value("caption"));
  v[12] = QM_TRY(f.text_value("caption_model"));
  if (auto retry = QM_TRY(f.text("caption_retry_after"))) {
    auto secs = frontmatter::parse_utc_seconds(*retry);
    if (!secs)
      return fail(Error(fmt::format("caption_retry_after: invalid date-time `{}`", *retry))
                      .context("Failed to parse YAML frontmatter"));
    v[13] = *secs;
  }
  auto transcription = QM_TRY(f.text("transcription"));
  if (!transcription) transcription = frontmatter::transcription_from_body(text);
  v[14] = opt(transcription);
  if (auto vs = QM_TRY(f.text("voice_source"))) {
    static constexpr std::pair<std::string_view, std::string_view> kSources[] = {
        {"apple_voice_memos", "AppleVoiceMemos"}, {"app_recorded", "AppRecorded"}, {"media_folder", "MediaFolder"},
        {"cli_imported", "CliImported"},          {"documents_folder", "LegacyDocumentsFolder"}};
    bool known = false;
    for (auto [key, name] : kSources)
      if (*vs == key) v[15] = std::string(name), known = true;
    if (!known)
      return fail(Error(fmt::format("voice_source: unknown variant `{}`", *vs)).context("Failed to parse YAML frontmatter"));
  }
  v[16] = opt(source_file);
  v[17] = QM_TRY(f.text_value("source_file_xxhash"));
  v[18] = QM_TRY(f.flag("transcript_only"));
  v[19] = QM_TRY(f.text_value("transcription_error"));
  v[20] = QM_TRY(f.flag("transcription_accepted"));
  if (auto d = QM_TRY(f.real("duration_secs"))) v[21] = *d;
  // 22..27: time-entry columns stay NULL for asset notes.
  auto identity = QM_TRY(f.text("identity"));
  auto account = QM_TRY(f.text("account_id"));
  v[28] = opt(identity ? identity : account);
  v[29] = QM_TRY(f.text_value("registry_source"));
  v[30] = QM_TRY(f.text_value("registry_provider"));
  v[31] = QM_TRY(f.list("life_domains"));
  v[32] = mtime;
  v[33] = QM_TRY(f.list("people"));
  auto lat = QM_TRY(f.real("latitude"));
  auto lon = QM_TRY(f.real("longitude"));
  v[51] = QM_TRY(f.flag("no_location"));
  if (lat && lon && *lat == 0.0 && *lon == 0.0) {  // null island: no real location
    lat.reset();
    lon.reset();
    v[51] = int64_t{1};
  }
  if (lat) v[34] = *lat;
  if (lon) v[35] = *lon;
  v[36] = QM_TRY(f.text_value("locality"));
  v[37] = QM_TRY(f.text_value("country"));
  v[38] = QM_TRY(f.text_value("location_name"));
  v[39] = QM_TRY(f.list("albums"));
  v[40] = QM_TRY(f.status("triage_status", {"pending", "done", "failed"}));
  v[41] = QM_TRY(f.flag("triage_is_task"));
  v[42] = QM_TRY(f.text_value("triage_urgency"));
  v[43] = QM_TRY(f.flag("triage_needs_claude"));
  v[44] = QM_TRY(f.text_value("triage_extracted_task"));
  v[45] = QM_TRY(f.flag("triage_reminder_created"));
  v[46] = QM_TRY(f.text_value("ocr_text"));
  v[47] = QM_TRY(f.text_value("device_make"));
  v[48] = QM_TRY(f.text_value("device_model"));
  v[49] = QM_TRY(f.text_value("title"));
  v[50] = QM_TRY(f.text_value("source_clip"));
  v[52] = QM_TRY(f.integer("utc_offset"));
  auto live_video = QM_TRY(f.text("live_video"));
  if (live_video) v[53] = int64_t{1};
  v[54] = opt(live_video);
  v[55] = QM_TRY(f.text_value("origin"));
  v[56] = QM_TRY(f.text_value("origin_app"));
  v[57] = QM_TRY(f.flag("received"));
  return row;
}

Result<RegistryRow> row_from_asset_note(const std::filesystem::path& note) {
  std::ifstream in(note, std::ios::binary);
  if (!in) return fail(Error(fmt::format("Failed to read {}", note.string()), std::make_error_code(std::errc::no_such_file_or_directory)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(Error(fmt::format("Failed to read {}", note.string()), std::make_error_code(std::errc::io_error)));
  return row_from_note_text(note, text, paths::mtime_secs(note));
}

Status insert_row_params(SQLite::Statement& stmt, const RegistryRow& row) {
  return guarded([&] {
    if (stmt.getBindParameterCount() != static_cast<int>(RegistryRow::kColumns))
      throw std::runtime_error(fmt::format("Wrong number of parameters: expected {}, statement has {}",
                                           RegistryRow::kColumns, stmt.getBindParameterCount()));
    stmt.reset();
    for (size_t i = 0; i < RegistryRow::kColumns; ++i) {
      int idx = static_cast<int>(i + 1);
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) stmt.bind(idx);
            else if constexpr (std::is_same_v<T, std::string>) stmt.bindNoCopy(idx, x);
            else stmt.bind(idx, x);
          },
          row.values[i]);
    }
    stmt.exec();
  });
}

}  // namespace qm::registry_index
