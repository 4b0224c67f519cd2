/*
 * Answers the life screens' questions about people, this day in earlier years and a period's
 * piece, and saves the clues a person adds. Reads run on the blocking pool, and those that need
 * the index do their whole work inside with_reader, where the index may be null. The two piece
 * routes share one template and differ only in the builder they pass to it. The clue route writes
 * directly and answers with the path of the note.
 */
#include "daemon/routes/life_views.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "models/app_config.hpp"
#include "records/life_records.hpp"
#include "records/on_this_day_records.hpp"
#include "services/life/life_clues.hpp"
#include "services/life/on_this_day.hpp"
#include "services/life/life_months.hpp"
#include "services/life/life_people.hpp"
#include "services/life/life_piece_views.hpp"
#include "services/life/life_readers.hpp"
#include "registry/read_only.hpp"
#include "utils/blocking.hpp"
#include "codec/codec.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_life_views {
using http::Request;
using http::Response;
namespace fs = std::filesystem;

namespace {

auto logger() {
  static auto log = qm::log::get("life_views");
  return log;
}

}  // namespace

Response people_route(routes::RouteContext&, const Request&) {
  const AppConfig config = config_service::load_config_or_defaults();
  // Both folders are worked out from one loaded configuration before the task starts, so the
  // people and the months belong to the same settings.
  auto people = blocking::await_blocking_task(
      [registry = app_config::registry_dir(config),
       months = app_config::notes_dir(config) / "life" / "months"] {
        return life_people::list_people(registry, life_months::list_month_entries(months));
      });
  if (!people) return Response::empty(500);
  return http::json_answer(*people);
}

Response on_this_day_route(routes::RouteContext& context, const Request& request) {
  auto query = http::query_params<on_this_day_records::OnThisQuery>(request);
  if (!query) return Response::from(query.error());
  // The registry is captured on its own so that the task does not refer to context. The query is
  // moved in and must not be used afterwards.
  auto answer = blocking::await_blocking_task([slot = context.state->registry, query = std::move(*query)] {
    return slot->with_reader([&](const registry::ReadOnlyIndex* index) { return on_this_day::for_query(query, index); });
  });
  // A failure is logged but looks to the caller like a day with nothing to show: both are an empty
  // 404.
  if (!answer) logger()->warn("GET /life/onthis: {}", answer.error().display());
  if (!answer || !*answer) return Response::empty(404);
  return http::json_answer(**answer);
}

Response clue_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<life_records::ClueBody>(request);
  if (!body) return Response::from(body.error());
  // The current time is passed in, so the writer need not read the clock. A failure of any kind
  // becomes a 400 with its message.
  auto path = life_clues::write_clue(life_readers::notes_dir(), body->period, body->text,
                                     std::chrono::system_clock::now());
  if (!path) return Response::text(path.error().message(), 400);
  nlohmann::ordered_json answer{{"ok", true}, {"path", unicode::path_to_utf8_lossy(*path)}};
  return Response::json(codec::write_json_document(answer, codec::JsonStyle::Compact));
}

bool pieces_offered() { return true; }

namespace {

// Runs a piece builder on the blocking pool with the Notes folder, the index
// (when the daemon has one open) and today; nothing built, or work that
// failed, is 404.
template <class Build>
Response piece_answer(routes::RouteContext& context, const Request& request, Build build) {
  // The period is not checked as a month here, unlike in the film routes: it is only trimmed, so "
  // 2024-05 " becomes "2024-05", and the builder decides what the key names.
  auto query = http::query_params<life_records::PeriodQuery>(request);
  if (!query) return Response::from(query.error());
  auto answer = blocking::await_blocking_task(
      [slot = context.state->registry, key = std::string(unicode::trim_white_space(query->period)),
       build = std::move(build)] {
        // The folder and today are read when the task runs. The builder gets a null index when
        // none is open and must cope with it.
        const fs::path notes = life_readers::notes_dir();
        return slot->with_reader([&](const registry::ReadOnlyIndex* index) {
          return build(notes, index, key, life_readers::today());
        });
      });
  // The outer test catches work that failed and the inner one a builder that found nothing. Unlike
  // in on_this_day_route, the failure is not logged.
  if (!answer || !*answer) return Response::empty(404);
  return http::json_answer(**answer);
}

}  // namespace

Response pieces_route(routes::RouteContext& context, const Request& request) {
  return piece_answer(context, request, [](const fs::path& notes, const registry::ReadOnlyIndex* index,
                                  const std::string& key, life_periods::CivilDate today) {
    return life_piece_views::piece_view(notes, index, key, today);
  });
}

Response pieces_back_route(routes::RouteContext& context, const Request& request) {
  return piece_answer(context, request, [](const fs::path& notes, const registry::ReadOnlyIndex* index,
                                  const std::string& key, life_periods::CivilDate today) {
    // The vault is the folder above the notes: "/v/Notes" gives "/v". A bare relative name such as
    // "Notes" has no parent, so the notes folder itself stands in.
    const fs::path vault = notes.has_parent_path() ? notes.parent_path() : notes;
    return life_piece_views::look_back(vault, notes, index, key, today);
  });
}

}  // namespace qm::routes_life_views
