#pragma once
// Records of the life archive's routes: years and months with their entries,
// the people list and the life map's person answer, the life pieces with
// their back view and what a written piece rests on (its ".based-on.json"
// beside the note), and the life map's bodies and queries. The answers are
// written in declaration order, with every key present unless its field
// says otherwise.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::life_records {

// ---- years and months -------------------------------------------------------

/// A person named in a year, month or piece note.
struct PeriodPerson {
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> role;
  bool child = false;
  friend bool operator==(const PeriodPerson&, const PeriodPerson&) = default;
};

/// One year or month of the life archive.
struct LifeEntry {
  /// "YYYY" or "YYYY-MM".
  std::string period;
  bool has_entry = false;
  std::optional<std::string> title;
  bool edited = false;
  std::vector<std::string> photos;
  std::optional<std::string> written_at;
  std::vector<PeriodPerson> people;
  friend bool operator==(const LifeEntry&, const LifeEntry&) = default;
};

/// A year and its months, written flat: the entry's keys, then `months`.
struct LifeYear : LifeEntry {
  std::vector<LifeEntry> months;
  friend bool operator==(const LifeYear&, const LifeYear&) = default;
};

/// One entry with its text, written flat: the entry's keys, `body`, `path`.
struct LifeEntryView : LifeEntry {
  std::string body;
  std::string path;
  friend bool operator==(const LifeEntryView&, const LifeEntryView&) = default;
};

/// GET /life/months.
struct LifeMonthsAnswer {
  std::vector<LifeEntry> months;
  std::string months_dir;
  friend bool operator==(const LifeMonthsAnswer&, const LifeMonthsAnswer&) = default;
};

/// GET /life/years.
struct LifeYearsAnswer {
  std::vector<LifeYear> years;
  friend bool operator==(const LifeYearsAnswer&, const LifeYearsAnswer&) = default;
};

// ---- people -----------------------------------------------------------------

struct LifePerson {
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> relationship;
  std::uint64_t photo_count = 0;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  std::optional<std::string> best_photo;
  /// "YYYY-MM" of the month notes that name the person.
  std::vector<std::string> months;
  std::optional<std::string> role;
  bool child = false;
  friend bool operator==(const LifePerson&, const LifePerson&) = default;
};

/// GET /life/people.
struct LifePeopleAnswer {
  std::optional<LifePerson> me;
  std::vector<LifePerson> people;
  friend bool operator==(const LifePeopleAnswer&, const LifePeopleAnswer&) = default;
};

/// Most months first, then most photos, then name in byte order.
void sort_people(std::vector<LifePerson>& people);

/// The tie between the user and a person on the life map.
enum class RelationshipKind { Family, Close, Friend, Colleague, Neighbour, Acquaintance };

/// One line of a person's log on the life map.
struct PersonLogEntry {
  std::string date;
  std::string event;
  std::string what;
  friend bool operator==(const PersonLogEntry&, const PersonLogEntry&) = default;
};

/// POST /life/map/say: what the person says about someone on the People map.
struct SayBody {
  /// The page "<slug>.md" in the People map's "parties" folder.
  std::string slug;
  RelationshipKind who = RelationshipKind::Acquaintance;
  std::string words;
  friend bool operator==(const SayBody&, const SayBody&) = default;
};

/// `slug` must be a slug, so that the page lands in the parties folder.
/// Error: "not a person on the map".
Status check_say_body(const SayBody& body);

/// What a say body records: the log label and the front-matter `sector` and
/// `kind` (none: left unchanged).
struct SayEffect {
  std::string_view log_label;
  std::optional<std::string_view> sector;
  std::optional<std::string_view> kind;
};
SayEffect say_effect(RelationshipKind who);

/// Query of GET /life/map/view.
struct LifeMapViewQuery {
  std::optional<std::string> view;
  std::optional<std::string> locale;
  std::optional<std::string> focus;
  std::optional<bool> screen;
  friend bool operator==(const LifeMapViewQuery&, const LifeMapViewQuery&) = default;
};

/// Query of GET /life/map/person.
struct LifeMapPersonQuery {
  std::string slug;
  friend bool operator==(const LifeMapPersonQuery&, const LifeMapPersonQuery&) = default;
};

// ---- pieces -----------------------------------------------------------------

/// Query of GET /life/pieces and /life/pieces/back.
struct PeriodQuery {
  std::string period;
  friend bool operator==(const PeriodQuery&, const PeriodQuery&) = default;
};

struct PieceCounts {
  std::uint64_t photos = 0;
  std::uint64_t memos = 0;
  friend bool operator==(const PieceCounts&, const PieceCounts&) = default;
};

struct LifePiece {
  std::string slug;
  /// "life", "era", "decade", "year", "rolling", "quarter", "month", "week",
  /// "day" or "span".
  std::string kind;
  std::string label;
  std::optional<std::string> title;
  /// YYYY-MM-DD.
  std::string start;
  std::string end;
  /// "edited", "drafted", "outline" or "archive".
  std::string status;
  std::optional<std::string> written_at;
  std::vector<std::string> photos;
  std::vector<PeriodPerson> people;
  std::optional<std::string> excerpt;
  PieceCounts counts;
  std::optional<std::string> path;
  /// Relative to the vault's Notes folder, forward slashes.
  std::optional<std::string> rel;
  friend bool operator==(const LifePiece&, const LifePiece&) = default;
};

struct TrailStep {
  std::string slug;
  std::string label;
  friend bool operator==(const TrailStep&, const TrailStep&) = default;
};

struct TakenPhoto {
  /// Unix seconds.
  std::int64_t at = 0;
  std::optional<std::string> name;
  friend bool operator==(const TakenPhoto&, const TakenPhoto&) = default;
};

/// A working section of a note: [heading, text].
using WorkingSection = std::array<std::string, 2>;

/// GET /life/pieces.
struct LifePieceAnswer {
  LifePiece piece;
  std::string story;
  std::vector<WorkingSection> working;
  std::vector<TrailStep> trail;
  std::optional<std::string> parent;
  std::vector<LifePiece> children;
  std::map<std::string, std::string> clouds;
  std::map<std::string, std::vector<std::string>> copies;
  std::map<std::string, TakenPhoto> taken;
  friend bool operator==(const LifePieceAnswer&, const LifePieceAnswer&) = default;
};

struct TrailSource {
  /// "apple_health", "transactions", "whatsapp", "telegram" or "git".
  std::string key;
  std::string label;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> used;
  friend bool operator==(const TrailSource&, const TrailSource&) = default;
};

struct SinceItem {
  std::string what;
  std::optional<std::string> touches;
  friend bool operator==(const SinceItem&, const SinceItem&) = default;
};

struct BackRow {
  std::string label;
  std::string detail;
  std::optional<std::string> slug;
  friend bool operator==(const BackRow&, const BackRow&) = default;
};

struct PieceQuestion {
  std::string slug;
  std::string question;
  std::string status;
  friend bool operator==(const PieceQuestion&, const PieceQuestion&) = default;
};

/// GET /life/pieces/back.
struct LifePieceBackAnswer {
  std::string slug;
  std::optional<std::string> written_at;
  bool based_on = false;
  std::vector<TrailSource> trails;
  std::vector<SinceItem> since;
  std::vector<BackRow> rows;
  std::string rows_title;
  std::vector<WorkingSection> working;
  std::vector<PieceQuestion> questions;
  std::vector<std::string> not_connected;
  friend bool operator==(const LifePieceBackAnswer&, const LifePieceBackAnswer&) = default;
};

// ---- home narrative and films -------------------------------------------------

/// One life document of the home screen.
struct NarrativeDoc {
  /// Trimmed of surrounding white space.
  std::string body;
  /// RFC 3339 in UTC; empty when the time cannot be read.
  std::string modified_at;
  std::string path;
  friend bool operator==(const NarrativeDoc&, const NarrativeDoc&) = default;
};

/// GET /home/narrative: the five life documents, none where missing or
/// blank.
struct HomeNarrative {
  std::optional<NarrativeDoc> current_context;
  std::optional<NarrativeDoc> long_horizon;
  std::optional<NarrativeDoc> may_need_attention;
  std::optional<NarrativeDoc> eras;
  std::optional<NarrativeDoc> biography;
  std::string life_dir;
  friend bool operator==(const HomeNarrative&, const HomeNarrative&) = default;
};

/// PUT /life/months/:period: the month's entry text.
struct MonthEdit {
  std::string body;
  friend bool operator==(const MonthEdit&, const MonthEdit&) = default;
};

/// POST /life/pieces/clue: a remark in the person's words about a year or an
/// era.
struct ClueBody {
  /// A year (YYYY) or an era's slug ("era-..."); trimmed.
  std::string period;
  std::string text;
  friend bool operator==(const ClueBody&, const ClueBody&) = default;
};

/// The trimmed period, when it is a year or an era's slug. Errors: "not a
/// year or an era: {}" (white space alone included), "Nothing to add".
Result<std::string> clue_period(const ClueBody& body);

/// POST /life/films/keep.
struct KeepBody {
  std::string set;
  std::string film;
  friend bool operator==(const KeepBody&, const KeepBody&) = default;
};

/// What a written life-piece entry rests on. Other keys of the file (the
/// per-paragraph "parts") are skipped.
struct BasedOn {
  std::optional<std::string> written_at;
  /// Items of each kind the span held when the entry was written.
  std::map<std::string, std::uint64_t> available;
  /// What the writer used, by kind, as written.
  std::map<std::string, nlohmann::json> used;
  bool operator==(const BasedOn&) const = default;
};

}  // namespace qm::life_records

namespace qm::codec {

namespace life_fields {
// The seven keys a year and an entry view begin with.
constexpr auto entry_fields() {
  using E = life_records::LifeEntry;
  return std::make_tuple(field("period", &E::period), field("has_entry", &E::has_entry),
                         field("title", &E::title), field("edited", &E::edited),
                         field("photos", &E::photos), field("written_at", &E::written_at),
                         field("people", &E::people));
}
}  // namespace life_fields

template <>
struct Describe<life_records::PeriodPerson> {
  using R = life_records::PeriodPerson;
  static constexpr std::string_view name = "PeriodPerson";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("slug", &R::slug), field("role", &R::role),
                      field("child", &R::child));
};

template <>
struct Describe<life_records::LifeEntry> {
  static constexpr std::string_view name = "LifeEntry";
  static constexpr auto fields = life_fields::entry_fields();
};

template <>
struct Describe<life_records::LifeYear> {
  using R = life_records::LifeYear;
  static constexpr std::string_view name = "LifeYear";
  static constexpr auto fields =
      std::tuple_cat(life_fields::entry_fields(), std::make_tuple(field("months", &R::months)));
};

template <>
struct Describe<life_records::LifeEntryView> {
  using R = life_records::LifeEntryView;
  static constexpr std::string_view name = "LifeEntryView";
  static constexpr auto fields =
      std::tuple_cat(life_fields::entry_fields(),
                     std::make_tuple(field("body", &R::body), field("path", &R::path)));
};

template <>
struct Describe<life_records::LifeMonthsAnswer> {
  using R = life_records::LifeMonthsAnswer;
  static constexpr std::string_view name = "LifeMonthsAnswer";
  static constexpr auto fields =
      std::make_tuple(field("months", &R::months), field("months_dir", &R::months_dir));
};

template <>
struct Describe<life_records::LifeYearsAnswer> {
  using R = life_records::LifeYearsAnswer;
  static constexpr std::string_view name = "LifeYearsAnswer";
  static constexpr auto fields = std::make_tuple(field("years", &R::years));
};

template <>
struct Describe<life_records::LifePerson> {
  using R = life_records::LifePerson;
  static constexpr std::string_view name = "LifePerson";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("slug", &R::slug), field("relationship", &R::relationship),
      field("photo_count", &R::photo_count), field("first_seen", &R::first_seen),
      field("last_seen", &R::last_seen), field("best_photo", &R::best_photo),
      field("months", &R::months), field("role", &R::role), field("child", &R::child));
};

template <>
struct Describe<life_records::LifePeopleAnswer> {
  using R = life_records::LifePeopleAnswer;
  static constexpr std::string_view name = "LifePeopleAnswer";
  static constexpr auto fields = std::make_tuple(field("me", &R::me), field("people", &R::people));
};

template <>
struct DescribeEnum<life_records::RelationshipKind> {
  using K = life_records::RelationshipKind;
  static constexpr std::string_view name = "RelationshipKind";
  static constexpr auto values = std::to_array<EnumValue<K>>({
      {K::Family, "family"},
      {K::Close, "close"},
      {K::Friend, "friend"},
      {K::Colleague, "colleague"},
      {K::Neighbour, "neighbour"},
      {K::Acquaintance, "acquaintance"},
  });
};

template <>
struct Describe<life_records::PersonLogEntry> {
  using R = life_records::PersonLogEntry;
  static constexpr std::string_view name = "PersonLogEntry";
  static constexpr auto fields =
      std::make_tuple(field("date", &R::date), field("event", &R::event), field("what", &R::what));
};

template <>
struct Describe<life_records::SayBody> {
  using R = life_records::SayBody;
  static constexpr std::string_view name = "SayBody";
  static constexpr auto fields = std::make_tuple(field("slug", &R::slug), field("who", &R::who),
                                                 field("words", &R::words).default_value());
};

template <>
struct Describe<life_records::LifeMapViewQuery> {
  using R = life_records::LifeMapViewQuery;
  static constexpr std::string_view name = "LifeMapViewQuery";
  static constexpr auto fields =
      std::make_tuple(field("view", &R::view), field("locale", &R::locale),
                      field("focus", &R::focus), field("screen", &R::screen));
};

template <>
struct Describe<life_records::LifeMapPersonQuery> {
  using R = life_records::LifeMapPersonQuery;
  static constexpr std::string_view name = "LifeMapPersonQuery";
  static constexpr auto fields = std::make_tuple(field("slug", &R::slug));
};

template <>
struct Describe<life_records::PeriodQuery> {
  using R = life_records::PeriodQuery;
  static constexpr std::string_view name = "PeriodQuery";
  static constexpr auto fields = std::make_tuple(field("period", &R::period));
};

template <>
struct Describe<life_records::PieceCounts> {
  using R = life_records::PieceCounts;
  static constexpr std::string_view name = "PieceCounts";
  static constexpr auto fields =
      std::make_tuple(field("photos", &R::photos), field("memos", &R::memos));
};

template <>
struct Describe<life_records::LifePiece> {
  using R = life_records::LifePiece;
  static constexpr std::string_view name = "LifePiece";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("kind", &R::kind), field("label", &R::label),
      field("title", &R::title), field("start", &R::start), field("end", &R::end),
      field("status", &R::status), field("written_at", &R::written_at), field("photos", &R::photos),
      field("people", &R::people), field("excerpt", &R::excerpt), field("counts", &R::counts),
      field("path", &R::path), field("rel", &R::rel));
};

template <>
struct Describe<life_records::TrailStep> {
  using R = life_records::TrailStep;
  static constexpr std::string_view name = "TrailStep";
  static constexpr auto fields =
      std::make_tuple(field("slug", &R::slug), field("label", &R::label));
};

template <>
struct Describe<life_records::TakenPhoto> {
  using R = life_records::TakenPhoto;
  static constexpr std::string_view name = "TakenPhoto";
  static constexpr auto fields =
      std::make_tuple(field("at", &R::at), field("name", &R::name).skip_if_none());
};

template <>
struct Describe<life_records::LifePieceAnswer> {
  using R = life_records::LifePieceAnswer;
  static constexpr std::string_view name = "LifePieceAnswer";
  static constexpr auto fields = std::make_tuple(
      field("piece", &R::piece), field("story", &R::story), field("working", &R::working),
      field("trail", &R::trail), field("parent", &R::parent), field("children", &R::children),
      field("clouds", &R::clouds), field("copies", &R::copies).default_value().skip_if_empty(),
      field("taken", &R::taken).default_value().skip_if_empty());
};

template <>
struct Describe<life_records::TrailSource> {
  using R = life_records::TrailSource;
  static constexpr std::string_view name = "TrailSource";
  static constexpr auto fields =
      std::make_tuple(field("key", &R::key), field("label", &R::label), field("count", &R::count),
                      field("used", &R::used));
};

template <>
struct Describe<life_records::SinceItem> {
  using R = life_records::SinceItem;
  static constexpr std::string_view name = "SinceItem";
  static constexpr auto fields =
      std::make_tuple(field("what", &R::what), field("touches", &R::touches));
};

template <>
struct Describe<life_records::BackRow> {
  using R = life_records::BackRow;
  static constexpr std::string_view name = "BackRow";
  static constexpr auto fields = std::make_tuple(
      field("label", &R::label), field("detail", &R::detail), field("slug", &R::slug));
};

template <>
struct Describe<life_records::PieceQuestion> {
  using R = life_records::PieceQuestion;
  static constexpr std::string_view name = "PieceQuestion";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("question", &R::question), field("status", &R::status));
};

template <>
struct Describe<life_records::LifePieceBackAnswer> {
  using R = life_records::LifePieceBackAnswer;
  static constexpr std::string_view name = "LifePieceBackAnswer";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("written_at", &R::written_at), field("based_on", &R::based_on),
      field("trails", &R::trails), field("since", &R::since), field("rows", &R::rows),
      field("rows_title", &R::rows_title), field("working", &R::working),
      field("questions", &R::questions), field("not_connected", &R::not_connected));
};

template <>
struct Describe<life_records::NarrativeDoc> {
  using R = life_records::NarrativeDoc;
  static constexpr std::string_view name = "NarrativeDoc";
  static constexpr auto fields = std::make_tuple(
      field("body", &R::body), field("modified_at", &R::modified_at), field("path", &R::path));
};

template <>
struct Describe<life_records::HomeNarrative> {
  using R = life_records::HomeNarrative;
  static constexpr std::string_view name = "HomeNarrative";
  static constexpr auto fields = std::make_tuple(
      field("current_context", &R::current_context), field("long_horizon", &R::long_horizon),
      field("may_need_attention", &R::may_need_attention), field("eras", &R::eras),
      field("biography", &R::biography), field("life_dir", &R::life_dir));
};

template <>
struct Describe<life_records::KeepBody> {
  using R = life_records::KeepBody;
  static constexpr std::string_view name = "KeepBody";
  static constexpr auto fields = std::make_tuple(field("set", &R::set), field("film", &R::film));
};

template <>
struct Describe<life_records::MonthEdit> {
  using R = life_records::MonthEdit;
  static constexpr std::string_view name = "MonthEdit";
  static constexpr auto fields = std::make_tuple(field("body", &R::body));
};

template <>
struct Describe<life_records::ClueBody> {
  using R = life_records::ClueBody;
  static constexpr std::string_view name = "ClueBody";
  static constexpr auto fields =
      std::make_tuple(field("period", &R::period), field("text", &R::text));
};

template <>
struct Describe<life_records::BasedOn> {
  using R = life_records::BasedOn;
  static constexpr std::string_view name = "BasedOn";
  static constexpr auto fields =
      std::make_tuple(field("written_at", &R::written_at).default_value(),
                      field("available", &R::available).default_value(),
                      field("used", &R::used).default_value());
};

}  // namespace qm::codec
