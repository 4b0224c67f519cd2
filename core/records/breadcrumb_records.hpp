#pragma once
// Records of the breadcrumb trail routes: the kinds of history the person can
// connect, each with its configured sources (GET /breadcrumbs/trails, written
// with sorted keys), and the query of a trail's set-up note. The sources
// themselves are the configuration's BreadcrumbSource records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "models/breadcrumb_source.hpp"

namespace qm::breadcrumb_records {

/// Query of GET /breadcrumbs/trails/setup-note.
struct TrailKindQuery {
  std::string kind;
  friend bool operator==(const TrailKindQuery&, const TrailKindQuery&) = default;
};

struct Trail {
  /// "apple_health_iphone", "transactions", "whatsapp", "telegram",
  /// "apple_health_export" or "git".
  std::string kind;
  /// "phone", "file", "session" or "folder".
  std::string connect;
  bool asks_consent = false;
  /// Written without a Slack token: answers never carry the secret.
  std::vector<BreadcrumbSource> sources;
  friend bool operator==(const Trail&, const Trail&) = default;
};

}  // namespace qm::breadcrumb_records

namespace qm::codec {

/// Writes sources as an answer shows them: a SlackApi kind without its
/// token (that source goes through a value tree, so its keys come out sorted,
/// as the trails answer writes every key). Reading takes them as the
/// configuration does.
struct AsAnsweredSources {
  static bool read(ValueSource& s, std::vector<BreadcrumbSource>& out);
  static void write(ValueSink& w, const std::vector<BreadcrumbSource>& sources);
};

template <>
struct Describe<breadcrumb_records::TrailKindQuery> {
  using R = breadcrumb_records::TrailKindQuery;
  static constexpr std::string_view name = "TrailKindQuery";
  static constexpr auto fields = std::make_tuple(field("kind", &R::kind));
};

template <>
struct Describe<breadcrumb_records::Trail> {
  using R = breadcrumb_records::Trail;
  static constexpr std::string_view name = "Trail";
  static constexpr auto fields =
      std::make_tuple(field("kind", &R::kind), field("connect", &R::connect),
                      field("asks_consent", &R::asks_consent),
                      field("sources", &R::sources).with<AsAnsweredSources>());
};

}  // namespace qm::codec

namespace qm::breadcrumb_records {

/// One imported item of a source's data.json.
struct BreadcrumbEntry {
  /// Unix seconds (UTC); the order key of a day.
  std::int64_t ts = 0;
  std::string source;
  std::string source_detail;
  /// The item's local day, "YYYY-MM-DD".
  std::string date;
  double hours = 0;
  std::string text;
  /// "+HHMM" or "-HHMM".
  std::string tz;
  friend bool operator==(const BreadcrumbEntry&, const BreadcrumbEntry&) = default;
};

struct DataJsonMetadata {
  std::string source_hash;
  std::string parse_status;
  std::string timestamp;
  std::string source_path;
  std::string item_type;
  friend bool operator==(const DataJsonMetadata&, const DataJsonMetadata&) = default;
};

/// A source's data.json.
struct DataJson {
  DataJsonMetadata metadata;
  std::vector<BreadcrumbEntry> entries;
  friend bool operator==(const DataJson&, const DataJson&) = default;
};

/// POST /breadcrumbs/sync: one source, or all of the active identity.
struct SyncBody {
  std::optional<std::string> source_id;
  friend bool operator==(const SyncBody&, const SyncBody&) = default;
};

/// GET /breadcrumbs/sources.
struct SourcesAnswer {
  bool ok = true;
  std::string active_identity;
  std::vector<BreadcrumbSource> sources;
};

/// POST /breadcrumbs/sources.
struct StoredSourceAnswer {
  bool ok = true;
  std::vector<BreadcrumbSource> source;  // exactly one; written as an object
};

struct RemovedAnswer {
  bool ok = true;
  std::uint64_t removed = 0;
};

struct ToggledAnswer {
  bool ok = true;
  std::string id;
  bool enabled = false;
};

struct ScheduledAnswer {
  bool ok = true;
  std::optional<std::string> scheduled;
};

struct TrailsAnswer {
  bool ok = true;
  std::vector<Trail> trails;
};

/// POST /breadcrumbs/apple-health/days.
struct PhoneHealthAnswer {
  bool ok = true;
  std::uint64_t days = 0;
  std::uint64_t entries = 0;
  std::uint64_t refused = 0;
};

struct SetupNoteAnswer {
  bool ok = true;
  std::string note;
};

/// POST /breadcrumbs/sources/:id/toggle.
struct ToggleBody {
  bool enabled = false;
  friend bool operator==(const ToggleBody&, const ToggleBody&) = default;
};

}  // namespace qm::breadcrumb_records

namespace qm::codec {

/// One source as an answer shows it (AsAnsweredSources for a single one).
struct AsAnsweredSource {
  static bool read(ValueSource& s, std::vector<BreadcrumbSource>& out);
  static void write(ValueSink& w, const std::vector<BreadcrumbSource>& source);
};

template <>
struct Describe<breadcrumb_records::BreadcrumbEntry> {
  using R = breadcrumb_records::BreadcrumbEntry;
  static constexpr std::string_view name = "BreadcrumbEntry";
  static constexpr auto fields =
      std::make_tuple(field("ts", &R::ts), field("source", &R::source),
                      field("source_detail", &R::source_detail), field("date", &R::date),
                      field("hours", &R::hours), field("text", &R::text), field("tz", &R::tz));
};

template <>
struct Describe<breadcrumb_records::DataJsonMetadata> {
  using R = breadcrumb_records::DataJsonMetadata;
  static constexpr std::string_view name = "DataJsonMetadata";
  static constexpr auto fields =
      std::make_tuple(field("sourceHash", &R::source_hash), field("parseStatus", &R::parse_status),
                      field("timestamp", &R::timestamp), field("sourcePath", &R::source_path),
                      field("itemType", &R::item_type));
};

template <>
struct Describe<breadcrumb_records::DataJson> {
  using R = breadcrumb_records::DataJson;
  static constexpr std::string_view name = "DataJson";
  static constexpr auto fields =
      std::make_tuple(field("metadata", &R::metadata), field("entries", &R::entries));
};

template <>
struct Describe<breadcrumb_records::SyncBody> {
  using R = breadcrumb_records::SyncBody;
  static constexpr std::string_view name = "SyncBody";
  static constexpr auto fields = std::make_tuple(field("source_id", &R::source_id).default_value());
};

template <>
struct Describe<breadcrumb_records::SourcesAnswer> {
  using R = breadcrumb_records::SourcesAnswer;
  static constexpr std::string_view name = "SourcesAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("active_identity", &R::active_identity),
                      field("sources", &R::sources).with<AsAnsweredSources>());
};

template <>
struct Describe<breadcrumb_records::StoredSourceAnswer> {
  using R = breadcrumb_records::StoredSourceAnswer;
  static constexpr std::string_view name = "StoredSourceAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("source", &R::source).with<AsAnsweredSource>());
};

template <>
struct Describe<breadcrumb_records::RemovedAnswer> {
  using R = breadcrumb_records::RemovedAnswer;
  static constexpr std::string_view name = "RemovedAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("removed", &R::removed));
};

template <>
struct Describe<breadcrumb_records::ToggledAnswer> {
  using R = breadcrumb_records::ToggledAnswer;
  static constexpr std::string_view name = "ToggledAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("id", &R::id), field("enabled", &R::enabled));
};

template <>
struct Describe<breadcrumb_records::ScheduledAnswer> {
  using R = breadcrumb_records::ScheduledAnswer;
  static constexpr std::string_view name = "ScheduledAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("scheduled", &R::scheduled));
};

template <>
struct Describe<breadcrumb_records::TrailsAnswer> {
  using R = breadcrumb_records::TrailsAnswer;
  static constexpr std::string_view name = "TrailsAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("trails", &R::trails));
};

template <>
struct Describe<breadcrumb_records::PhoneHealthAnswer> {
  using R = breadcrumb_records::PhoneHealthAnswer;
  static constexpr std::string_view name = "PhoneHealthAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("days", &R::days), field("entries", &R::entries),
                      field("refused", &R::refused));
};

template <>
struct Describe<breadcrumb_records::SetupNoteAnswer> {
  using R = breadcrumb_records::SetupNoteAnswer;
  static constexpr std::string_view name = "SetupNoteAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("note", &R::note));
};

template <>
struct Describe<breadcrumb_records::ToggleBody> {
  using R = breadcrumb_records::ToggleBody;
  static constexpr std::string_view name = "ToggleBody";
  static constexpr auto fields = std::make_tuple(field("enabled", &R::enabled));
};

}  // namespace qm::codec
