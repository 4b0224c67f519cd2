// The commands of Your life: a piece of the life and its back, on this day,
// the photos a page shows, starting a write and talking to the running one,
// a month's own note and its edit, and the films of a month. Everything but the photos' look-up and the
// month's counts is the daemon's: these commands check what the page sends
// before anything is asked and pass the daemon's answers on.

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/life_periods.hpp"
#include "decisions/review_media.hpp"
#include "decisions/story_plan.hpp"
#include "media_scheme/media_scheme.hpp"
#include "media_scheme/review_media_files.hpp"
#include "utils/base64.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of qm_dreamer_trigger.
struct RoundTriggerArgs {
  std::string cadence;
  std::optional<nlohmann::json> era;
  std::optional<std::string> period;
  std::optional<std::string> note;
  std::optional<bool> after_captions;
};

/// The arguments of qm_dreamer_message.
struct RoundMessageArgs {
  std::string text;
  std::string cadence;
};

/// The arguments of qm_story_save.
struct StorySaveArgs {
  std::string period;
  std::string body;
};

/// The arguments of qm_photo_srcs.
struct PhotoSrcsArgs {
  std::vector<std::string> uuids;
};

/// The arguments of qm_film_keep.
struct FilmKeepArgs {
  std::string set;
  std::string film;
};

/// The arguments of qm_film_reveal.
struct FilmRevealArgs {
  std::string path;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::RoundTriggerArgs> {
  static constexpr std::string_view name = "RoundTriggerArgs";
  static constexpr auto fields = std::make_tuple(
      field("cadence", &command_handler::RoundTriggerArgs::cadence),
      field("era", &command_handler::RoundTriggerArgs::era),
      field("period", &command_handler::RoundTriggerArgs::period),
      field("note", &command_handler::RoundTriggerArgs::note),
      field("afterCaptions", &command_handler::RoundTriggerArgs::after_captions));
};

template <>
struct qm::codec::Describe<qm::command_handler::RoundMessageArgs> {
  static constexpr std::string_view name = "RoundMessageArgs";
  static constexpr auto fields = std::make_tuple(
      field("text", &command_handler::RoundMessageArgs::text),
      field("cadence", &command_handler::RoundMessageArgs::cadence));
};

template <>
struct qm::codec::Describe<qm::command_handler::StorySaveArgs> {
  static constexpr std::string_view name = "StorySaveArgs";
  static constexpr auto fields = std::make_tuple(
      field("period", &command_handler::StorySaveArgs::period),
      field("body", &command_handler::StorySaveArgs::body));
};

template <>
struct qm::codec::Describe<qm::command_handler::PhotoSrcsArgs> {
  static constexpr std::string_view name = "PhotoSrcsArgs";
  static constexpr auto fields = std::make_tuple(
      field("uuids", &command_handler::PhotoSrcsArgs::uuids));
};

template <>
struct qm::codec::Describe<qm::command_handler::FilmKeepArgs> {
  static constexpr std::string_view name = "FilmKeepArgs";
  static constexpr auto fields = std::make_tuple(
      field("set", &command_handler::FilmKeepArgs::set),
      field("film", &command_handler::FilmKeepArgs::film));
};

template <>
struct qm::codec::Describe<qm::command_handler::FilmRevealArgs> {
  static constexpr std::string_view name = "FilmRevealArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::FilmRevealArgs::path));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {
using command_table::PeriodArgs;

using command_table::NoArgs;
using Json = nlohmann::ordered_json;

/// The period trimmed when it names a piece of a life: a name the life-period
/// rules read, or "era-" and digits (an era only the daemon can place). The
/// refusal shows the text as it came, quoted.
Result<std::string> check_piece(std::string_view period) {
  const auto trimmed = unicode::trim_white_space(period);
  if (life_periods::parse_period(trimmed) || (trimmed.starts_with("era-") && ascii::all_digits(trimmed.substr(4))))
    return std::string(trimmed);
  return fail(fmt::format("not a piece of a life: {}", debug_text::quoted(period)));
}

std::string query(std::string_view path, std::string_view key, std::string_view value) {
  return fmt::format("{}?{}", path, daemon_link::form_query({{std::string(key), std::string(value)}}));
}

/// GET of a piece's view; null when the daemon knows no such piece.
Answer piece_view(CommandContext& ctx, const PeriodArgs& args, std::string_view path) {
  const std::string period = QM_TRY(check_piece(args.period));
  auto reply = daemon_link::daemon_get(ctx.vault, query(path, "period", period));
  if (!reply && daemon_link::answered_not_found(reply.error())) return nullptr;
  auto answer = daemon_link::read_answer(reply);
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Answer qm_life_piece(CommandContext& ctx, const PeriodArgs& args) { return piece_view(ctx, args, "/life/pieces"); }
Answer qm_life_piece_back(CommandContext& ctx, const PeriodArgs& args) {
  return piece_view(ctx, args, "/life/pieces/back");
}

/// Earlier years on this day and captures at this time of day; null when
/// the daemon has nothing to show.
Answer qm_life_onthis(CommandContext& ctx, const NoArgs&) {
  auto reply = daemon_link::daemon_get(ctx.vault, "/life/onthis");
  if (!reply && daemon_link::answered_not_found(reply.error())) return nullptr;
  auto answer = daemon_link::read_answer(reply);
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

/// Starts a round of writing. The whole life and the chapters are written
/// from the pieces inside them, never on their own.
Answer qm_dreamer_trigger(CommandContext& ctx, const RoundTriggerArgs& args) {
  nlohmann::json body;
  body["cadence"] = args.cadence;
  if (args.after_captions.value_or(false)) body["after_captions"] = true;
  if (auto note = args.note) {
    if (const auto trimmed = unicode::trim_white_space(*note); !trimmed.empty()) body["note"] = std::string(trimmed);
  }
  if (auto given = args.period) {
    const std::string period = QM_TRY(check_piece(*given));
    if (period == "life" || period.starts_with("era-"))
      return fail(fmt::format("{} is written from the pieces inside it", period));
    body["period"] = period;
  }
  if (args.era) {
    const nlohmann::json& era = *args.era;
    nlohmann::json chosen;
    for (const char* key : {"slug", "name", "date_start", "date_end", "top_places", "top_people"})
      chosen[key] = era.is_object() && era.contains(key) ? era[key] : nlohmann::json(nullptr);
    body["selected_era"] = std::move(chosen);
  }
  QM_TRY(daemon_link::require_ok(daemon_link::daemon_post(ctx.vault, "/dreamer/trigger", body), "Dreamer trigger failed"));
  return nullptr;
}

/// Passes the person's words to the round of the cadence that runs now; the
/// daemon says when none does. The words go as they were typed.
Answer qm_dreamer_message(CommandContext& ctx, const RoundMessageArgs& args) {
  const std::string text = args.text;
  if (unicode::trim_white_space(text).empty()) return fail(std::string("nothing was typed"));
  QM_TRY(daemon_link::require_ok(
      daemon_link::daemon_post(ctx.vault, "/dreamer/message", {{"text", text}, {"cadence", args.cadence}}),
      "No active session to message"));
  return nullptr;
}

/// Unix seconds at the start of a month (UTC) and of the next one.
std::pair<std::int64_t, std::int64_t> month_span(int year, unsigned month) {
  using namespace std::chrono;
  const year_month first{std::chrono::year(year), std::chrono::month(month)};
  const auto at = [](year_month ym) {
    return duration_cast<seconds>(sys_days(ym / 1).time_since_epoch()).count();
  };
  return {at(first), at(first + months(1))};
}

struct MonthHolds {
  std::uint64_t photos = 0, voice_memos = 0, others = 0;
};

/// What the index holds of a month: photos and videos, voice memos, the rest.
Result<MonthHolds> month_holds(const fs::path& vault, std::string_view period) {
  MonthHolds holds;
  if (!check_month(period)) return holds;
  auto index = QM_TRY(vault_reads::open_index(vault));
  if (!index) return holds;
  const int year = std::stoi(std::string(period.substr(0, 4)));
  const unsigned month = static_cast<unsigned>(std::stoi(std::string(period.substr(5))));
  if (month < 1 || month > 12) return holds;
  const auto [from, to] = month_span(year, month);
  QM_TRY(registry::visit_month_items(*index, from, to, [&](const registry::MonthItemView& item) {
    if (item.item_type == "photo" || item.item_type == "video")
      ++holds.photos;
    else if (item.item_type == "voice_memo")
      ++holds.voice_memos;
    else
      ++holds.others;
  }));
  return holds;
}

/// A month's own note as its page shows it. A month the daemon has no note
/// for (or a daemon that does not answer) is simply not written yet.
Answer qm_story_month(CommandContext& ctx, const PeriodArgs& args) {
  const std::string period = args.period;
  std::optional<Json> note;
  if (auto answer = daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/life/months/" + daemon_link::path_segment(period)));
      answer && answer->is_object() && answer->contains("body") && (*answer)["body"].is_string())
    note = std::move(*answer);
  const auto holds = month_holds(ctx.vault, period);
  if (!holds) return fail(holds.error());
  Json out;
  out["period"] = period;
  out["name"] = story_plan::month_label(period);
  out["written"] = note.has_value();
  out["title"] = note && note->contains("title") ? (*note)["title"] : Json(nullptr);
  const std::string body = note ? (*note)["body"].get<std::string>() : std::string();
  out["body"] = note ? Json(body) : Json(nullptr);
  out["text"] = note ? Json(story_plan::month_text(body)) : Json(nullptr);
  out["edited"] = note && note->contains("edited") && (*note)["edited"].is_boolean() && (*note)["edited"].get<bool>();
  std::optional<std::string> people;
  if (note && note->contains("people")) people = story_plan::people_line(nlohmann::json((*note)["people"]));
  out["people_line"] = people ? Json(*people) : Json(nullptr);
  const auto line = story_plan::holds_line(holds->photos, holds->voice_memos, holds->others);
  out["holds"] = line ? Json(*line) : Json(nullptr);
  return out;
}

Answer qm_story_save(CommandContext& ctx, const StorySaveArgs& args) {
  const std::string period = args.period;
  QM_TRY(check_month(period));
  auto answer = daemon_link::read_answer(
      daemon_link::daemon_put(ctx.vault, "/life/months/" + period, nlohmann::json{{"body", args.body}}));
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

/// The photos a page shows, as pictures it can load: the daemon's previews
/// (upright, at most 600 pixels on a side, HEIC included). A photo the
/// daemon cannot show is left out.
Answer qm_photo_srcs(CommandContext& ctx, const PhotoSrcsArgs& args) {
  Json out = Json::object();
  for (const std::string& uuid : args.uuids) {
    if (uuid.empty() || out.contains(uuid)) continue;
    auto jpeg = daemon_link::daemon_get_bytes(ctx.vault, "/photos/" + daemon_link::path_segment(uuid));
    if (!jpeg || jpeg->empty()) continue;
    out[uuid] = "data:image/jpeg;base64," + base64::encode(*jpeg);
  }
  return out;
}

constexpr std::string_view kStudios = "Media/studios/";

/// A month's films, each with the addresses its player loads. The page
/// cannot load them from the daemon, whose guard refuses a cross-site load,
/// so the app serves each film itself through its media scheme (under a
/// token of its own) and hands the poster over as a picture: only regular
/// files inside the vault's studio folder.
Answer qm_films(CommandContext& ctx, const PeriodArgs& args) {
  const std::string period = args.period;
  QM_TRY(check_month(period));
  auto answer = QM_TRY(daemon_link::unless_refused(daemon_link::daemon_get(ctx.vault, query("/life/films", "period", period))));
  const fs::path studios = ctx.vault / kStudios;
  const auto inside = [](const Json& path) -> std::optional<std::string> {
    if (!path.is_string() || !path.get<std::string>().starts_with(kStudios)) return std::nullopt;
    return path.get<std::string>().substr(kStudios.size());
  };
  if (answer.is_object() && answer.contains("sets") && answer["sets"].is_array())
    for (auto& set : answer["sets"]) {
      if (!set.is_object() || !set.contains("films") || !set["films"].is_array()) continue;
      for (auto& film : set["films"]) {
        if (!film.is_object()) continue;
        if (auto rest = inside(film.value("file_path", Json())))
          if (auto file = review_media_files::resolve_in_folder(studios, *rest)) {
            const std::string token = review_media_files::next_token(*file);
            media_scheme::register_file(token, *file, review_media::media_type(*rest).value_or("video/mp4"));
            film["src"] = "reviewmedia://localhost/" + daemon_link::path_segment(token);
          }
        if (auto rest = inside(film.value("poster_path", Json())))
          if (auto picture = review_media_files::image_data_url(studios, *rest)) film["poster_src"] = *picture;
      }
    }
  return answer;
}

Answer qm_film_keep(CommandContext& ctx, const FilmKeepArgs& args) {
  return QM_TRY(daemon_link::unless_refused(
      daemon_link::daemon_post(ctx.vault, "/life/films/keep", {{"set", args.set}, {"film", args.film}})));
}

/// Shows a film's file in the file manager. Only the vault's studio files:
/// no path that leaves "Media/studios/".
Answer qm_film_reveal(CommandContext& ctx, const FilmRevealArgs& args) {
  const std::string path = args.path;
  const fs::path relative(path);
  const bool climbs = std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
  if (!path.starts_with("Media/studios/") || climbs || path.find('\\') != std::string::npos)
    return fail(std::string("not a studio file"));
  const fs::path file = ctx.vault / relative;
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(fmt::format("{} is not there any more", path));
  QM_TRY(reveal_in_file_manager(ctx, file.parent_path()));
  return nullptr;
}

}  // namespace

std::span<const command_table::Command> life_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<qm_life_piece>("qm_life_piece", kBack),
      command<qm_life_piece_back>("qm_life_piece_back", kBack),
      command<qm_life_onthis>("qm_life_onthis", kBack),
      command<qm_dreamer_trigger>("qm_dreamer_trigger", kWaits),
      command<qm_dreamer_message>("qm_dreamer_message", kWaits),
      command<qm_story_month>("qm_story_month", kBack),
      command<qm_story_save>("qm_story_save", kBack),
      command<qm_photo_srcs>("qm_photo_srcs", kBack),
      command<qm_films>("qm_films", kBack),
      command<qm_film_keep>("qm_film_keep", kBack),
      command<qm_film_reveal>("qm_film_reveal", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
