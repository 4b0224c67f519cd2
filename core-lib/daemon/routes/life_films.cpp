/*
 * Serves a month's film sets and events, keeps a chosen cut, streams studio files and switches the
 * films setting. Each handler checks its query or body first, then loads the configuration anew,
 * so no setting is cached here between requests. Work on the vault goes through
 * await_blocking_task, whose result carries either the value or the failure that the handler turns
 * into a status. The two setting routes touch only the configuration and do their work directly.
 */
#include "daemon/routes/life_films.hpp"

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "models/app_config.hpp"
#include "records/film_records.hpp"
#include "records/life_records.hpp"
#include "services/films/life_films.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/local_zone.hpp"

namespace qm::routes_life_films {
using http::Request;
using http::Response;
namespace fs = std::filesystem;

namespace {

auto logger() {
  static auto log = qm::log::get("life_films");
  return log;
}

std::vector<std::string> event_paths(const std::vector<film_records::EventPiece>& events) {
  std::vector<std::string> paths;
  for (const auto& e : events) paths.push_back(e.path);
  return paths;
}

}  // namespace

// The period must pass is_month_key before any folder is read; otherwise the answer is an empty
// 400. The switch is only reported in the answer: sets are gathered even when it is off.
Response films_route(routes::RouteContext&, const Request& request) {
  auto query = http::query_params<life_records::PeriodQuery>(request);
  if (!query) return Response::from(query.error());
  if (!life_films::is_month_key(query->period)) return Response::empty(400);
  const AppConfig config = config_service::load_config_or_defaults();
  film_records::FilmsAnswer answer;
  answer.period = query->period;
  answer.on = config.life_films;
  auto found = blocking::await_blocking_task(
      [vault = fs::path(config.quillmere_path), notes = app_config::notes_dir(config),
       period = query->period] {
        // Carries both results out of a single task, so one failure check covers the sets and the
        // making flag.
        struct Found {
          std::vector<film_records::FilmSetView> sets;
          bool making = false;
        };
        // The events come first because their paths are an input to the search for film sets.
        auto events = life_films::events_of_period(vault, notes, period);
        return Found{life_films::film_sets_of_period(vault, period, event_paths(events)),
                     life_films::film_in_making(vault, period)};
      });
  if (!found) {
    logger()->warn("GET /life/films {}: {}", query->period, found.error().display());
    return Response::empty(500);
  }
  answer.sets = std::move(found->sets);
  answer.making = found->making;
  return http::json_answer(answer);
}

Response keep_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<life_records::KeepBody>(request);
  if (!body) return Response::from(body.error());
  const AppConfig config = config_service::load_config_or_defaults();
  // The date is taken when the lambda is created, not when the pool gets to run it. The body is
  // moved in, so it must not be read after this statement.
  auto kept = blocking::await_blocking_task(
      [vault = fs::path(config.quillmere_path), body = std::move(*body), today = local_zone::today_text()] {
        return life_films::keep_cut(vault, body.set, body.film, today);
      });
  if (!kept) return Response::text(kept.error().message(), 400);
  return http::json_answer(*kept);
}

Response file_route(routes::RouteContext&, const Request& request) {
  auto query = http::query_params<film_records::StudioFileQuery>(request);
  if (!query) return Response::from(query.error());
  const AppConfig config = config_service::load_config_or_defaults();
  const fs::path vault(config.quillmere_path);
  // The answer has two layers: a failed Result means the file could not be opened, while an empty
  // optional means the path was not accepted as a studio file. Capturing by reference relies on
  // this call waiting for the task.
  auto opened = blocking::await_blocking_task(
      [&]() -> Result<std::optional<std::shared_ptr<http::BodyFile>>> {
        auto resolved = life_films::studio_file(vault, query->path);
        if (!resolved) return std::optional<std::shared_ptr<http::BodyFile>>();
        // The checked path is the one served: a link swapped in after the
        // check does not lead the answer elsewhere.
        auto file = http::BodyFile::open(*resolved);
        if (!file) return fail(file.error());
        return std::optional(std::move(*file));
      });
  // Both cases are 404 but differ in text, and only a failed opening is logged.
  if (opened && !*opened) return Response::text("not a studio file", 404);
  if (!opened) {
    logger()->warn("GET /life/films/file {}: {}", query->path, opened.error().display());
    return Response::text("missing", 404);
  }
  // The first star leaves the Result and the second the optional, giving the shared file. The
  // content type follows the path that was asked for, not the resolved one.
  auto answer = Response::from_file(std::move(**opened),
                                    life_films::studio_content_type(vault / query->path));
  // With no-cache a client may store the file but must check with the daemon before using it
  // again.
  answer.headers.emplace_back("Cache-Control", "no-cache");
  return answer;
}

Response events_route(routes::RouteContext&, const Request& request) {
  auto query = http::query_params<life_records::PeriodQuery>(request);
  if (!query) return Response::from(query.error());
  if (!life_films::is_month_key(query->period)) return Response::empty(400);
  const AppConfig config = config_service::load_config_or_defaults();
  auto events = blocking::await_blocking_task(
      [vault = fs::path(config.quillmere_path), notes = app_config::notes_dir(config),
       period = query->period] { return life_films::events_of_period(vault, notes, period); });
  if (!events) {
    logger()->warn("GET /life/events {}: {}", query->period, events.error().display());
    return Response::empty(500);
  }
  // Sorted keys are asked for here, unlike in films_route, which takes the default order.
  return http::json_answer(film_records::EventsAnswer{query->period, std::move(*events)}, 200,
                           codec::KeyOrder::Sorted);
}

Response get_setting_route(routes::RouteContext&, const Request&) {
  // A configuration that cannot be loaded is reported as films on, not as an error.
  auto config = config_service::load_config();
  return http::json_answer(film_records::FilmsSettingAnswer{config ? config->life_films : true});
}

Response set_setting_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<film_records::FilmsSettingBody>(request);
  if (!body) return Response::from(body.error());
  // Loading without the fallback to defaults matters: saving defaults after a failed load would
  // replace the user's other settings. A failed load therefore ends in 500 with nothing written.
  auto config = config_service::load_config();
  if (!config) return Response::text(config.error().message(), 500);
  config->life_films = body->on;
  if (auto saved = config_service::save_config(*config); !saved)
    return Response::text(saved.error().message(), 500);
  logger()->info("life films turned {}", body->on ? "on" : "off");
  return http::json_answer(film_records::FilmsSettingAnswer{body->on});
}

}  // namespace qm::routes_life_films
