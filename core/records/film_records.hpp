#pragma once
// Records of life films: the edit list an agent hands the film renderer
// (`Edl`, its shots and cards) with the renderer's report, and the studios'
// film sets ("films.json") with the answers of the life-film routes.
//
// The edit list is read strictly: a key it does not name, a key given twice
// or a value of the wrong type refuses the whole list, so a typo never
// renders a different film than the agent meant. A films.json is read
// leniently (a maker's extra keys are passed over) and rewritten in its
// pretty form.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::film_records {

// ---- the edit list ----------------------------------------------------------

/// A text card on a plain colour.
struct Card {
  std::optional<std::string> title;
  std::vector<std::string> lines;
  friend bool operator==(const Card&, const Card&) = default;
};

/// One shot: exactly one of photo, file, clip and card says what it shows
/// (the renderer checks that); every other key has the renderer's default.
struct Shot {
  std::optional<std::string> photo;
  std::optional<std::string> file;
  std::optional<std::string> clip;
  std::optional<Card> card;
  std::optional<double> seconds;
  std::optional<std::string> motion;
  std::optional<std::array<double, 2>> focus;
  std::optional<std::string> caption;
  std::optional<std::string> tag;
  std::optional<std::string> transition;
  std::optional<double> from;
  std::optional<bool> sound;
  std::optional<std::string> background;
  friend bool operator==(const Shot&, const Shot&) = default;
};

/// The edit list of one film.
struct Edl {
  /// The master film's path, vault-relative or absolute, ending in ".mp4".
  std::string out;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> fps;
  std::optional<std::string> style;
  std::vector<Shot> shots;
  std::optional<std::string> music;
  std::optional<double> music_db;
  std::optional<std::string> end_line;
  std::optional<std::string> font;
  friend bool operator==(const Edl&, const Edl&) = default;
};

/// What one successful render made.
struct RenderReport {
  std::string master;
  std::string chat;
  std::string poster;
  double seconds = 0;
  std::uint64_t master_bytes = 0;
  std::uint64_t chat_bytes = 0;
  std::uint64_t poster_bytes = 0;
  double ffmpeg_seconds = 0;
  std::uint64_t shots_rendered = 0;
  std::uint64_t shots_skipped = 0;
  std::string encoder;
  std::vector<std::string> warnings;
  friend bool operator==(const RenderReport&, const RenderReport&) = default;
};

// ---- film sets ----------------------------------------------------------------

/// One cut of a life film, as a studio lists it in films.json.
struct Film {
  std::string id;
  std::string title;
  std::string audience;
  std::string style;
  std::string language;
  /// The master's file name, relative to the folder of the films.json.
  std::string file;
  std::optional<std::string> chat;
  std::optional<std::string> poster;
  double seconds = 0;
  std::string made_with;
  std::string cost;
  double minutes = 0;
  std::string note;
  friend bool operator==(const Film&, const Film&) = default;
};

/// The whole content of one films.json.
struct FilmSet {
  std::string period;
  /// The vault-relative path of the event note the set films; none for a
  /// month's own films.
  std::optional<std::string> event;
  std::string title;
  std::vector<Film> films;
  /// Audience to the id of the kept cut.
  std::map<std::string, std::string> kept;
  friend bool operator==(const FilmSet&, const FilmSet&) = default;
};

/// A cut as GET /life/films shows it: the cut's keys, then where its files
/// are and whether it is kept.
struct FilmView : Film {
  bool kept = false;
  std::string file_path;
  std::optional<std::string> chat_path;
  std::optional<std::string> poster_path;
  std::string file_abs;
  std::optional<std::string> poster_abs;
  friend bool operator==(const FilmView&, const FilmView&) = default;
};

struct FilmSetView {
  /// The vault-relative path of the films.json, the value /life/films/keep
  /// takes back.
  std::string set;
  std::string studio;
  std::string period;
  std::optional<std::string> event;
  std::string title;
  std::vector<FilmView> films;
  friend bool operator==(const FilmSetView&, const FilmSetView&) = default;
};

/// GET /life/films.
struct FilmsAnswer {
  std::string period;
  bool on = true;
  std::vector<FilmSetView> sets;
  bool making = false;
  friend bool operator==(const FilmsAnswer&, const FilmsAnswer&) = default;
};

/// One event note of a month, as GET /life/events lists it (written with its
/// keys in byte order).
struct EventPiece {
  std::string path;
  std::string title;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::string period;
  std::string status;
  std::vector<std::string> photos;
  std::string body;
  friend bool operator==(const EventPiece&, const EventPiece&) = default;
};

/// GET /life/events (written with its keys in byte order).
struct EventsAnswer {
  std::string period;
  std::vector<EventPiece> events;
  friend bool operator==(const EventsAnswer&, const EventsAnswer&) = default;
};

/// GET and POST /life/films/setting.
struct FilmsSettingAnswer {
  bool on = true;
  friend bool operator==(const FilmsSettingAnswer&, const FilmsSettingAnswer&) = default;
};

/// Query of GET /life/films/file: "path".
struct StudioFileQuery {
  std::string path;
  friend bool operator==(const StudioFileQuery&, const StudioFileQuery&) = default;
};

/// POST /life/films/setting.
struct FilmsSettingBody {
  bool on = false;
  friend bool operator==(const FilmsSettingBody&, const FilmsSettingBody&) = default;
};

}  // namespace qm::film_records

namespace qm::codec {

template <>
struct Describe<film_records::Card> {
  using R = film_records::Card;
  static constexpr std::string_view name = "Card";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("title", &R::title), field("lines", &R::lines).default_value());
};

template <>
struct Describe<film_records::Shot> {
  using R = film_records::Shot;
  static constexpr std::string_view name = "Shot";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("photo", &R::photo), field("file", &R::file), field("clip", &R::clip),
      field("card", &R::card), field("seconds", &R::seconds), field("motion", &R::motion),
      field("focus", &R::focus), field("caption", &R::caption), field("tag", &R::tag),
      field("transition", &R::transition), field("from", &R::from), field("sound", &R::sound),
      field("background", &R::background));
};

template <>
struct Describe<film_records::Edl> {
  using R = film_records::Edl;
  static constexpr std::string_view name = "Edl";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("out", &R::out), field("width", &R::width), field("height", &R::height),
      field("fps", &R::fps), field("style", &R::style), field("shots", &R::shots),
      field("music", &R::music), field("music_db", &R::music_db), field("end_line", &R::end_line),
      field("font", &R::font));
};

template <>
struct Describe<film_records::RenderReport> {
  using R = film_records::RenderReport;
  static constexpr std::string_view name = "RenderReport";
  static constexpr auto fields = std::make_tuple(
      field("master", &R::master), field("chat", &R::chat), field("poster", &R::poster),
      field("seconds", &R::seconds), field("master_bytes", &R::master_bytes),
      field("chat_bytes", &R::chat_bytes), field("poster_bytes", &R::poster_bytes),
      field("ffmpeg_seconds", &R::ffmpeg_seconds), field("shots_rendered", &R::shots_rendered),
      field("shots_skipped", &R::shots_skipped), field("encoder", &R::encoder),
      field("warnings", &R::warnings));
};

namespace film_fields {
// The thirteen keys of a cut, which a cut's view begins with.
constexpr auto film_fields() {
  using F = film_records::Film;
  return std::make_tuple(
      field("id", &F::id), field("title", &F::title).default_value(),
      field("audience", &F::audience).default_value(), field("style", &F::style).default_value(),
      field("language", &F::language).default_value(), field("file", &F::file),
      field("chat", &F::chat).skip_if_none(), field("poster", &F::poster).skip_if_none(),
      field("seconds", &F::seconds).default_value(),
      field("made_with", &F::made_with).default_value(), field("cost", &F::cost).default_value(),
      field("minutes", &F::minutes).default_value(), field("note", &F::note).default_value());
}
}  // namespace film_fields

template <>
struct Describe<film_records::Film> {
  static constexpr std::string_view name = "Film";
  static constexpr auto fields = film_fields::film_fields();
};

template <>
struct Describe<film_records::FilmSet> {
  using R = film_records::FilmSet;
  static constexpr std::string_view name = "FilmSet";
  static constexpr auto fields = std::make_tuple(
      field("period", &R::period), field("event", &R::event).skip_if_none(),
      field("title", &R::title).default_value(), field("films", &R::films).default_value(),
      field("kept", &R::kept).default_value());
};

template <>
struct Describe<film_records::FilmView> {
  using R = film_records::FilmView;
  static constexpr std::string_view name = "FilmView";
  static constexpr auto fields = std::tuple_cat(
      film_fields::film_fields(),
      std::make_tuple(field("kept", &R::kept), field("file_path", &R::file_path),
                      field("chat_path", &R::chat_path), field("poster_path", &R::poster_path),
                      field("file_abs", &R::file_abs), field("poster_abs", &R::poster_abs)));
};

template <>
struct Describe<film_records::FilmSetView> {
  using R = film_records::FilmSetView;
  static constexpr std::string_view name = "FilmSetView";
  static constexpr auto fields = std::make_tuple(
      field("set", &R::set), field("studio", &R::studio), field("period", &R::period),
      field("event", &R::event), field("title", &R::title), field("films", &R::films));
};

template <>
struct Describe<film_records::FilmsAnswer> {
  using R = film_records::FilmsAnswer;
  static constexpr std::string_view name = "FilmsAnswer";
  static constexpr auto fields = std::make_tuple(field("period", &R::period), field("on", &R::on),
                                                 field("sets", &R::sets),
                                                 field("making", &R::making));
};

template <>
struct Describe<film_records::EventPiece> {
  using R = film_records::EventPiece;
  static constexpr std::string_view name = "EventPiece";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("title", &R::title), field("start", &R::start),
      field("end", &R::end), field("period", &R::period), field("status", &R::status),
      field("photos", &R::photos), field("body", &R::body));
};

template <>
struct Describe<film_records::EventsAnswer> {
  using R = film_records::EventsAnswer;
  static constexpr std::string_view name = "EventsAnswer";
  static constexpr auto fields =
      std::make_tuple(field("period", &R::period), field("events", &R::events));
};

template <>
struct Describe<film_records::FilmsSettingAnswer> {
  using R = film_records::FilmsSettingAnswer;
  static constexpr std::string_view name = "FilmsSettingAnswer";
  static constexpr auto fields = std::make_tuple(field("on", &R::on));
};

template <>
struct Describe<film_records::StudioFileQuery> {
  using R = film_records::StudioFileQuery;
  static constexpr std::string_view name = "StudioFileQuery";
  static constexpr auto fields = std::make_tuple(field("path", &R::path));
};

template <>
struct Describe<film_records::FilmsSettingBody> {
  using R = film_records::FilmsSettingBody;
  static constexpr std::string_view name = "Setting";
  static constexpr auto fields = std::make_tuple(field("on", &R::on));
};

}  // namespace qm::codec
