/*
 * Defines the typed record for an asset note's front matter, the enums its values are drawn from,
 * and compile-time tables that tie each member to its key and each enumerator to its text. Reading
 * turns YAML text into a record or an error, and serializing walks the same field table to turn a
 * record back into YAML, so one list drives both directions. A member's C++ type picks how its
 * value is parsed and printed, and std::optional is what makes a key optional. The descriptors
 * stand at the end because they specialize qm::codec templates for the types declared before them.
 */
#pragma once
// The front matter of an asset note (photo, video, voice memo, recording):
// one YAML mapping of 82 keys in a fixed order, "status" required, every other
// key optional and written only when it holds a value. The record is read and
// written through the record codec; the note text around it (fences, body) is
// utils/frontmatter, the meaning of "lock" is utils/note_lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm {

/// An instant in UTC with nanosecond precision; written as RFC 3339 with "Z".
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// ---- value sets ------------------------------------------------------------
// Each enum has its own set of value texts (lower-case snake_case); a text
// valid for one key may be refused for another.

enum class AssetStatus : std::uint8_t { Pending, Processing, Done, Failed };
// Has no "cancelled", and its "not_applicable" is not shared with AssetStatus: `visual_status:
// not_applicable` is read, while `status: not_applicable` fails the whole record.
enum class VisualStatus : std::uint8_t { Pending, Processing, Done, Failed, NotApplicable };
// The widest of the processing states: "cancelled" is valid for audio_status and is refused for
// status, visual_status and triage_status.
enum class AudioStatus : std::uint8_t {
  Pending,
  Processing,
  Done,
  Failed,
  NotApplicable,
  Cancelled,
};
// There is no processing state here, so `triage_status: processing` is an unknown text and the
// record is not read.
enum class TriageStatus : std::uint8_t { Pending, Done, Failed };
// Unreviewed is a value that a note can hold, and it differs from an absent review_status. Code
// that looks for items without a review has to decide about both.
enum class ReviewStatus : std::uint8_t { Unreviewed, Reviewed, AutoReviewed, Skipped };
// Unknown is a value of its own with the text "unknown". It is not a fallback: a text outside the
// set is an error and does not turn into Unknown.
enum class DetectedOrigin : std::uint8_t {
  Camera,
  Screenshot,
  Whatsapp,
  Messages,
  Airdrop,
  CloudShared,
  PhotoStream,
  Unknown,
};
// Notes hold the value text and not the underlying number, so the order of the enumerators can
// change without changing what a note says.
enum class AssetIntent : std::uint8_t { Memory, Task, Reminder, Reference, Temporary, Archive };
enum class VoiceSource : std::uint8_t {
  AppleVoiceMemos,
  AppRecorded,
  MediaFolder,
  CliImported,
  LegacyDocumentsFolder,  // voice files from before 0.6.0; text "documents_folder"
};
enum class DateSource : std::uint8_t { Original, Manual, Synced };
// "failed" is also a text of four other enums here and "synced" is one of DateSource. The key
// decides which enum a text is read as, and the results are unrelated types that neither convert
// nor compare.
enum class SyncStatus : std::uint8_t { Synced, PendingOutbound, PendingInbound, Conflict, Failed };

// ---- records ---------------------------------------------------------------

/// One entry of "visible_life_assets": another life asset listed with the item.
/// All five keys are required free texts.
struct VisibleLifeAssetItem {
  // A required text takes any scalar as it stands: `ref_label: ~` gives the text "~", and a key
  // with nothing after it gives an empty text. A missing key, a list or a mapping is refused.
  std::string ref_label;
  std::string file_path;
  std::string asset_type;
  // Kept as text and not parsed, so `date: yesterday` is accepted. Code that needs a real date has
  // to parse it and handle failure.
  std::string date;
  std::string title;

  // Compares the texts exactly, so the same day written in two forms makes two unequal items.
  bool operator==(const VisibleLifeAssetItem&) const = default;
};

/// The front matter of an asset note. Members are in the written key order.
/// An absent optional and a present empty value are different states: an
/// empty text is written as '' and an empty list as [].
struct AssetFrontmatter {
  // The default serves records built in code. When reading, a note without this key is refused and
  // does not become Pending.
  AssetStatus status = AssetStatus::Pending;
  // A null value leaves an optional enum absent: `visual_status:` and `visual_status: ~` both read
  // as no value, where the same forms under "status" are errors.
  std::optional<VisualStatus> visual_status;
  std::optional<AudioStatus> audio_status;
  // Quoting decides between absent and present for optional texts: `source_file: null` is absent,
  // `source_file: 'null'` is the four-letter word and `source_file: ''` is a present empty text.
  std::optional<std::string> source_file;
  std::optional<std::string> source_file_xxhash;
  std::optional<std::string> photo_uuid;
  std::optional<std::string> local_identifier;
  std::optional<std::string> cloud_identifier;
  std::optional<std::string> media_type;
  // Parsed while reading, so one malformed time fails the whole record. The member holds the
  // instant without any offset: 10:00 at +02:00 is the same value as 08:00Z, and it is written in
  // the second form.
  std::optional<UtcTime> transcribed_at;
  std::optional<UtcTime> captioned_at;
  // Whole numbers are accepted too: `duration_secs: 12` reads as 12.0. The sign and the size are
  // not checked here.
  std::optional<double> duration_secs;
  std::optional<std::string> caption;
  std::optional<std::string> transcription;
  std::optional<std::string> caption_model;
  std::optional<std::string> transcription_language;
  // An optional bool has three states. `if (fm.transcription_translated)` asks only whether the
  // key is present and is also true for a stored false, so the value needs a test of its own, such
  // as value_or(false).
  std::optional<bool> transcription_translated;
  std::optional<std::string> language_override;
  std::optional<std::string> caption_error;
  std::optional<UtcTime> caption_retry_after;
  // Takes 0 to 4294967295; -1 or 4294967296 fails the record and is not wrapped. Absent is not 0,
  // so a caller that counts up has to choose the start value before it dereferences the optional.
  std::optional<std::uint32_t> caption_fetch_attempts;
  std::optional<std::string> caption_source;
  std::optional<std::string> transcription_error;
  std::optional<bool> transcription_partial;
  std::optional<double> transcription_coverage_secs;
  std::optional<std::string> error;
  // A text and not a flag: `lock: true` is stored as the text "true" and `lock: false` as "false",
  // and both count as present.
  std::optional<std::string> lock;
  // Unlike the UtcTime members, this time and captured_at are held as the text found in the note.
  // Any format passes the reader and the same text goes back out, so a caller has to parse it
  // before comparing or sorting by time.
  std::optional<std::string> md_created_at;
  std::optional<std::string> captured_at;
  std::optional<ReviewStatus> review_status;
  std::optional<UtcTime> reviewed_at;
  // Signed 32-bit: 2147483647 is the largest value read, and 2147483648 is refused with an error
  // and not cut down.
  std::optional<std::int32_t> source_type;
  std::optional<DetectedOrigin> detected_origin;
  std::optional<std::string> original_filename;
  std::optional<AssetIntent> intent;
  std::optional<std::string> intent_notes;
  // The entries are free texts: their order and any duplicates are kept, and none is checked
  // against a set. The value has to be a list even for one entry, so `life_domains: work` is
  // refused and `life_domains: [work]` is read.
  std::optional<std::vector<std::string>> life_domains;
  std::optional<std::string> photo_modification_date;
  std::optional<VoiceSource> voice_source;
  std::optional<std::string> title;
  std::optional<std::string> source_clip;
  std::optional<bool> is_review_memo;
  // Each entry is read as a full record. One entry that lacks a key fails the whole front matter,
  // and extra keys inside an entry are passed over, so they are gone after a rewrite.
  std::optional<std::vector<VisibleLifeAssetItem>> visible_life_assets;
  std::optional<std::string> identity;
  std::optional<std::string> registry_source;
  std::optional<std::string> registry_provider;
  std::optional<std::string> account_id;
  std::optional<bool> is_favorite;
  std::optional<bool> is_hidden;
  std::optional<bool> transcription_accepted;
  std::optional<bool> transcript_only;
  std::optional<bool> ephemeral;
  std::optional<std::string> original_captured_at;
  std::optional<DateSource> date_source;
  std::optional<UtcTime> last_synced_at;
  std::optional<SyncStatus> sync_status;
  std::optional<std::string> why_captured;
  std::optional<std::vector<std::string>> people;
  // Latitude and longitude are read independently: either may be present without the other, and no
  // range is checked, so 95.0 passes. Users of a position should test both optionals.
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> locality;
  std::optional<std::string> country;
  std::optional<std::string> location_name;
  // Not checked against the coordinates or place names, so a record can hold true here together
  // with a latitude.
  std::optional<bool> no_location;
  // Whole numbers only: `utc_offset: 5.5` is a float and fails the record. The only limit on the
  // value is that of a signed 64-bit integer.
  std::optional<std::int64_t> utc_offset;
  std::optional<std::string> live_video;
  std::optional<std::string> origin;
  std::optional<std::string> origin_app;
  std::optional<bool> received;
  std::optional<std::vector<std::string>> albums;
  // The triage members are not tied to each other: Done may be read with triaged_at absent, and
  // triage_is_task may be set with triage_status absent. Code that needs a combination has to
  // check it.
  std::optional<TriageStatus> triage_status;
  std::optional<bool> triage_is_task;
  std::optional<std::string> triage_urgency;
  std::optional<bool> triage_needs_claude;
  std::optional<std::string> triage_extracted_task;
  std::optional<std::vector<std::string>> triage_life_domains;
  std::optional<UtcTime> triaged_at;
  std::optional<bool> triage_reminder_created;
  std::optional<std::string> ocr_text;
  std::optional<std::string> device_make;
  std::optional<std::string> device_model;
  std::optional<double> transcription_elapsed_secs;

  // Member by member, so an absent optional differs from a present empty one. A double that holds
  // NaN makes a record unequal even to its own copy. A new member joins this comparison by itself,
  // but it is read and written only once it has a row in Describe<AssetFrontmatter>.
  bool operator==(const AssetFrontmatter&) const = default;
};

namespace asset_frontmatter {

/// The value text of an enum value ("not_applicable", "documents_folder").
std::string_view value_text(AssetStatus v);
// The YAML writer calls value_text on any enum member and lets the overload follow from the type.
// A scoped enum does not convert to another type, so a new enum in the record needs its own
// overload before the writer compiles.
std::string_view value_text(VisualStatus v);
std::string_view value_text(AudioStatus v);
std::string_view value_text(TriageStatus v);
std::string_view value_text(ReviewStatus v);
std::string_view value_text(DetectedOrigin v);
std::string_view value_text(AssetIntent v);
std::string_view value_text(VoiceSource v);
std::string_view value_text(DateSource v);
std::string_view value_text(SyncStatus v);

/// The name by which other parts print or store a value ("NotApplicable",
/// "LegacyDocumentsFolder"). Only these seven enums have names.
std::string_view value_name(AssetStatus v);
std::string_view value_name(VisualStatus v);
std::string_view value_name(AudioStatus v);
std::string_view value_name(TriageStatus v);
std::string_view value_name(ReviewStatus v);
std::string_view value_name(AssetIntent v);
std::string_view value_name(VoiceSource v);

/// Reads a value text, exactly (no case folding, no trimming, no names).
/// Fails with "unknown variant `{text}`, expected one of `a`, `b`, ...".
template <class E>
Result<E> parse_value_text(std::string_view text);

/// The YAML text of a front-matter block (between the fences) to a record.
/// Fails with the codec's texts: "missing field `status`", "duplicate field
/// `x`", "unknown variant ...", "invalid type: ...", with the position.
Result<AssetFrontmatter> read_asset_frontmatter(std::string_view yaml);

/// The record as YAML: one mapping, keys in declared order, absent keys left
/// out, every line ended by a line feed, no document markers.
std::string serialize_asset_frontmatter(const AssetFrontmatter& fm);

/// Whether the record has a field of this key: a key it reads and writes.
/// Any other key of a note's front matter belongs to someone else.
bool is_field_key(std::string_view key);

}  // namespace asset_frontmatter
}  // namespace qm

// ---- descriptors -------------------------------------------------------------

namespace qm::codec {

// An explicit specialization has to be declared before anything would instantiate the general
// template for the same type. Keeping the descriptors in this header gives every user of the
// record the same ones.
template <>
struct DescribeEnum<AssetStatus> {
  // Shown to the user: the reader puts this name in its error when the value is a list or a
  // mapping and not a scalar.
  static constexpr std::string_view name = "AssetStatus";
  // std::to_array takes the length from the rows, so adding a row needs no count to be updated.
  // The texts are the form kept in notes, so changing one affects notes already written with it.
  static constexpr auto values = std::to_array<EnumValue<AssetStatus>>({
      {AssetStatus::Pending, "pending"},
      {AssetStatus::Processing, "processing"},
      {AssetStatus::Done, "done"},
      {AssetStatus::Failed, "failed"},
  });
};

template <>
struct DescribeEnum<VisualStatus> {
  static constexpr std::string_view name = "VisualStatus";
  static constexpr auto values = std::to_array<EnumValue<VisualStatus>>({
      {VisualStatus::Pending, "pending"},
      {VisualStatus::Processing, "processing"},
      {VisualStatus::Done, "done"},
      {VisualStatus::Failed, "failed"},
      {VisualStatus::NotApplicable, "not_applicable"},
  });
};

template <>
struct DescribeEnum<AudioStatus> {
  static constexpr std::string_view name = "AudioStatus";
  static constexpr auto values = std::to_array<EnumValue<AudioStatus>>({
      {AudioStatus::Pending, "pending"},
      {AudioStatus::Processing, "processing"},
      {AudioStatus::Done, "done"},
      {AudioStatus::Failed, "failed"},
      {AudioStatus::NotApplicable, "not_applicable"},
      {AudioStatus::Cancelled, "cancelled"},
  });
};

template <>
struct DescribeEnum<TriageStatus> {
  static constexpr std::string_view name = "TriageStatus";
  static constexpr auto values = std::to_array<EnumValue<TriageStatus>>({
      {TriageStatus::Pending, "pending"},
      {TriageStatus::Done, "done"},
      {TriageStatus::Failed, "failed"},
  });
};

template <>
struct DescribeEnum<ReviewStatus> {
  static constexpr std::string_view name = "ReviewStatus";
  static constexpr auto values = std::to_array<EnumValue<ReviewStatus>>({
      {ReviewStatus::Unreviewed, "unreviewed"},
      {ReviewStatus::Reviewed, "reviewed"},
      {ReviewStatus::AutoReviewed, "auto_reviewed"},
      {ReviewStatus::Skipped, "skipped"},
  });
};

template <>
struct DescribeEnum<DetectedOrigin> {
  static constexpr std::string_view name = "DetectedOrigin";
  static constexpr auto values = std::to_array<EnumValue<DetectedOrigin>>({
      {DetectedOrigin::Camera, "camera"},
      {DetectedOrigin::Screenshot, "screenshot"},
      {DetectedOrigin::Whatsapp, "whatsapp"},
      {DetectedOrigin::Messages, "messages"},
      {DetectedOrigin::Airdrop, "airdrop"},
      {DetectedOrigin::CloudShared, "cloud_shared"},
      {DetectedOrigin::PhotoStream, "photo_stream"},
      {DetectedOrigin::Unknown, "unknown"},
  });
};

template <>
struct DescribeEnum<AssetIntent> {
  static constexpr std::string_view name = "AssetIntent";
  static constexpr auto values = std::to_array<EnumValue<AssetIntent>>({
      {AssetIntent::Memory, "memory"},
      {AssetIntent::Task, "task"},
      {AssetIntent::Reminder, "reminder"},
      {AssetIntent::Reference, "reference"},
      {AssetIntent::Temporary, "temporary"},
      {AssetIntent::Archive, "archive"},
  });
};

template <>
struct DescribeEnum<VoiceSource> {
  static constexpr std::string_view name = "VoiceSource";
  // The last text does not follow from its enumerator: LegacyDocumentsFolder pairs with
  // "documents_folder", without "legacy". The text has to stay as it is even if the enumerator is
  // renamed.
  static constexpr auto values = std::to_array<EnumValue<VoiceSource>>({
      {VoiceSource::AppleVoiceMemos, "apple_voice_memos"},
      {VoiceSource::AppRecorded, "app_recorded"},
      {VoiceSource::MediaFolder, "media_folder"},
      {VoiceSource::CliImported, "cli_imported"},
      {VoiceSource::LegacyDocumentsFolder, "documents_folder"},
  });
};

template <>
struct DescribeEnum<DateSource> {
  static constexpr std::string_view name = "DateSource";
  static constexpr auto values = std::to_array<EnumValue<DateSource>>({
      {DateSource::Original, "original"},
      {DateSource::Manual, "manual"},
      {DateSource::Synced, "synced"},
  });
};

template <>
struct DescribeEnum<SyncStatus> {
  static constexpr std::string_view name = "SyncStatus";
  // The two pending states have only their long texts; a bare "pending", valid for the processing
  // enums, is not valid for sync_status.
  static constexpr auto values = std::to_array<EnumValue<SyncStatus>>({
      {SyncStatus::Synced, "synced"},
      {SyncStatus::PendingOutbound, "pending_outbound"},
      {SyncStatus::PendingInbound, "pending_inbound"},
      {SyncStatus::Conflict, "conflict"},
      {SyncStatus::Failed, "failed"},
  });
};

template <>
struct Describe<VisibleLifeAssetItem> {
  static constexpr std::string_view name = "VisibleLifeAssetItem";
  // These members are plain strings and not optionals, so the writer puts out all five keys for
  // each entry, even where a text is empty.
  static constexpr auto fields = std::make_tuple(
      field("ref_label", &VisibleLifeAssetItem::ref_label),
      field("file_path", &VisibleLifeAssetItem::file_path),
      field("asset_type", &VisibleLifeAssetItem::asset_type),
      field("date", &VisibleLifeAssetItem::date), field("title", &VisibleLifeAssetItem::title));
};

// The link between YAML keys and members. The reader builds its lookup table from it and the
// writer iterates over it, so a key and its member are changed here in one place for both
// directions.
template <>
struct Describe<AssetFrontmatter> {
  // Appears in the error for front matter whose top level is not a mapping, such as a list.
  static constexpr std::string_view name = "AssetFrontmatter";
  // The order of this tuple, not that of the struct, is the order in which keys are written, and a
  // row's position is also its slot number in the reader: "status" is 0, "visual_status" is 1.
  // Each key has to be unique. Nothing checks that a key matches its member: two swapped pointers
  // of the same type still compile and would exchange the values.
  static constexpr auto fields = std::make_tuple(
      field("status", &AssetFrontmatter::status),
      field("visual_status", &AssetFrontmatter::visual_status).skip_if_none(),
      field("audio_status", &AssetFrontmatter::audio_status).skip_if_none(),
      field("source_file", &AssetFrontmatter::source_file).skip_if_none(),
      field("source_file_xxhash", &AssetFrontmatter::source_file_xxhash).skip_if_none(),
      field("photo_uuid", &AssetFrontmatter::photo_uuid).skip_if_none(),
      field("local_identifier", &AssetFrontmatter::local_identifier).skip_if_none(),
      field("cloud_identifier", &AssetFrontmatter::cloud_identifier).skip_if_none(),
      field("media_type", &AssetFrontmatter::media_type).skip_if_none(),
      field("transcribed_at", &AssetFrontmatter::transcribed_at).skip_if_none(),
      field("captioned_at", &AssetFrontmatter::captioned_at).skip_if_none(),
      field("duration_secs", &AssetFrontmatter::duration_secs).skip_if_none(),
      field("caption", &AssetFrontmatter::caption).skip_if_none(),
      field("transcription", &AssetFrontmatter::transcription).skip_if_none(),
      field("caption_model", &AssetFrontmatter::caption_model).skip_if_none(),
      field("transcription_language", &AssetFrontmatter::transcription_language).skip_if_none(),
      field("transcription_translated", &AssetFrontmatter::transcription_translated).skip_if_none(),
      field("language_override", &AssetFrontmatter::language_override).skip_if_none(),
      field("caption_error", &AssetFrontmatter::caption_error).skip_if_none(),
      field("caption_retry_after", &AssetFrontmatter::caption_retry_after).skip_if_none(),
      field("caption_fetch_attempts", &AssetFrontmatter::caption_fetch_attempts).skip_if_none(),
      field("caption_source", &AssetFrontmatter::caption_source).skip_if_none(),
      field("transcription_error", &AssetFrontmatter::transcription_error).skip_if_none(),
      field("transcription_partial", &AssetFrontmatter::transcription_partial).skip_if_none(),
      field("transcription_coverage_secs", &AssetFrontmatter::transcription_coverage_secs)
          .skip_if_none(),
      field("error", &AssetFrontmatter::error).skip_if_none(),
      field("lock", &AssetFrontmatter::lock).skip_if_none(),
      field("md_created_at", &AssetFrontmatter::md_created_at).skip_if_none(),
      field("captured_at", &AssetFrontmatter::captured_at).skip_if_none(),
      field("review_status", &AssetFrontmatter::review_status).skip_if_none(),
      field("reviewed_at", &AssetFrontmatter::reviewed_at).skip_if_none(),
      field("source_type", &AssetFrontmatter::source_type).skip_if_none(),
      field("detected_origin", &AssetFrontmatter::detected_origin).skip_if_none(),
      field("original_filename", &AssetFrontmatter::original_filename).skip_if_none(),
      field("intent", &AssetFrontmatter::intent).skip_if_none(),
      field("intent_notes", &AssetFrontmatter::intent_notes).skip_if_none(),
      field("life_domains", &AssetFrontmatter::life_domains).skip_if_none(),
      field("photo_modification_date", &AssetFrontmatter::photo_modification_date).skip_if_none(),
      field("voice_source", &AssetFrontmatter::voice_source).skip_if_none(),
      field("title", &AssetFrontmatter::title).skip_if_none(),
      field("source_clip", &AssetFrontmatter::source_clip).skip_if_none(),
      field("is_review_memo", &AssetFrontmatter::is_review_memo).skip_if_none(),
      field("visible_life_assets", &AssetFrontmatter::visible_life_assets).skip_if_none(),
      field("identity", &AssetFrontmatter::identity).skip_if_none(),
      field("registry_source", &AssetFrontmatter::registry_source).skip_if_none(),
      field("registry_provider", &AssetFrontmatter::registry_provider).skip_if_none(),
      field("account_id", &AssetFrontmatter::account_id).skip_if_none(),
      field("is_favorite", &AssetFrontmatter::is_favorite).skip_if_none(),
      field("is_hidden", &AssetFrontmatter::is_hidden).skip_if_none(),
      field("transcription_accepted", &AssetFrontmatter::transcription_accepted).skip_if_none(),
      field("transcript_only", &AssetFrontmatter::transcript_only).skip_if_none(),
      field("ephemeral", &AssetFrontmatter::ephemeral).skip_if_none(),
      field("original_captured_at", &AssetFrontmatter::original_captured_at).skip_if_none(),
      field("date_source", &AssetFrontmatter::date_source).skip_if_none(),
      field("last_synced_at", &AssetFrontmatter::last_synced_at).skip_if_none(),
      field("sync_status", &AssetFrontmatter::sync_status).skip_if_none(),
      field("why_captured", &AssetFrontmatter::why_captured).skip_if_none(),
      field("people", &AssetFrontmatter::people).skip_if_none(),
      field("latitude", &AssetFrontmatter::latitude).skip_if_none(),
      field("longitude", &AssetFrontmatter::longitude).skip_if_none(),
      field("locality", &AssetFrontmatter::locality).skip_if_none(),
      field("country", &AssetFrontmatter::country).skip_if_none(),
      field("location_name", &AssetFrontmatter::location_name).skip_if_none(),
      field("no_location", &AssetFrontmatter::no_location).skip_if_none(),
      field("utc_offset", &AssetFrontmatter::utc_offset).skip_if_none(),
      field("live_video", &AssetFrontmatter::live_video).skip_if_none(),
      field("origin", &AssetFrontmatter::origin).skip_if_none(),
      field("origin_app", &AssetFrontmatter::origin_app).skip_if_none(),
      field("received", &AssetFrontmatter::received).skip_if_none(),
      field("albums", &AssetFrontmatter::albums).skip_if_none(),
      field("triage_status", &AssetFrontmatter::triage_status).skip_if_none(),
      field("triage_is_task", &AssetFrontmatter::triage_is_task).skip_if_none(),
      field("triage_urgency", &AssetFrontmatter::triage_urgency).skip_if_none(),
      field("triage_needs_claude", &AssetFrontmatter::triage_needs_claude).skip_if_none(),
      field("triage_extracted_task", &AssetFrontmatter::triage_extracted_task).skip_if_none(),
      field("triage_life_domains", &AssetFrontmatter::triage_life_domains).skip_if_none(),
      field("triaged_at", &AssetFrontmatter::triaged_at).skip_if_none(),
      field("triage_reminder_created", &AssetFrontmatter::triage_reminder_created).skip_if_none(),
      field("ocr_text", &AssetFrontmatter::ocr_text).skip_if_none(),
      field("device_make", &AssetFrontmatter::device_make).skip_if_none(),
      field("device_model", &AssetFrontmatter::device_model).skip_if_none(),
      field("transcription_elapsed_secs", &AssetFrontmatter::transcription_elapsed_secs)
          .skip_if_none());
};

}  // namespace qm::codec
