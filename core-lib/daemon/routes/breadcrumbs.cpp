/*
 * Manages the location and activity sources called breadcrumbs and takes in health days sent by
 * the phone. Adding, removing and toggling change the source list inside
 * config_service::update_config, and their refusals go out through failure as a JSON answer.
 * Adding a source and asking for a sync both pass the work to start_sync, so those answers say
 * nothing about the import's outcome. The phone health source has a reserved id: it is not kept in
 * the configured list, and the three changing routes refuse it.
 */
#include "daemon/routes/breadcrumbs.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "records/breadcrumb_records.hpp"
#include "records/phone_health_records.hpp"
#include "records/route_answer_records.hpp"
#include "services/importers/breadcrumb_import.hpp"
#include "services/importers/breadcrumbs.hpp"
#include "services/importers/phone_health.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/task_pool.hpp"

namespace qm::routes_breadcrumbs {
using http::Response;
namespace records = breadcrumb_records;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_breadcrumbs");
  return l;
}

Response failure(std::string error) {
  return http::json_answer(route_answer_records::FailureAnswer{false, std::move(error)});
}

/// A sync as a task of its own: the answer does not wait for it.
template <class Sync>
void start_sync(routes::RouteContext& context, Sync sync) {
  // The task copies context.state instead of referring to the context, so events and registry stay
  // alive until the sync ends, long after the request was answered.
  task_pool::spawn([state = context.state, sync = std::move(sync)] {
    task_pool::BlockingSection blocked;
    sync(*state->events, *state->registry);
  });
}

/// A SlackApi kind sent without its token (answers never show it) keeps the
/// stored one: the body's tree gets an empty token, filled in from the
/// stored source by the caller.
bool take_out_missing_token(nlohmann::json& body) {
  if (!body.is_object() || !body.contains("source_type")) return false;
  nlohmann::json& kind = body["source_type"];
  // value() with a null default makes a missing "type" compare unequal instead of throwing.
  if (!kind.is_object() || kind.value("type", nlohmann::json()) != "SlackApi") return false;
  // An absent token, one that is not a string and an empty one all count as missing. A non-empty
  // token is left alone and replaces the stored one.
  if (kind.contains("token") && kind["token"].is_string() &&
      !kind["token"].get<std::string>().empty())
    return false;
  kind["token"] = "";
  return true;
}

}  // namespace

Response sources_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  if (!config) return failure(config.error().message());
  records::SourcesAnswer answer;
  answer.active_identity = config->active_identity_id.value_or("");
  // Without an active identity the comparison is against the empty string, which selects the
  // sources that have no identity either.
  for (const auto& s : config->breadcrumb_sources)
    if (s.identity_id == answer.active_identity) answer.sources.push_back(s);
  // The phone's source is looked up through the notes folder, not the configured list, so it is
  // appended separately.
  if (auto phone =
          breadcrumbs::phone_health_source(app_config::notes_dir(*config), answer.active_identity))
    answer.sources.push_back(std::move(*phone));
  return http::json_answer(answer);
}

// Parses the body in two steps, first as a plain tree and then as a BreadcrumbSource, because
// whether the token was missing has to be noted before the typed parse. After the checks the
// source is stored, and only a successful save starts its first import.
Response add_source_route(routes::RouteContext& context, const http::Request& request) {
  auto tree = http::json_body<nlohmann::json>(request);
  if (!tree) return Response::from(tree.error());
  const bool keep_token = take_out_missing_token(*tree);
  auto body = codec::from_value<BreadcrumbSource>(*tree);
  if (!body)
    return Response::from({422, "Failed to deserialize the JSON body into the target type: " +
                                    body.error().message()});
  BreadcrumbSource source = std::move(*body);
  if (!source.id.empty() && !breadcrumbs::is_valid_source_id(source.id))
    return failure(breadcrumbs::invalid_id_text(source.id));
  // This id belongs to the phone's source; a configured source under the same id would collide
  // with its data file.
  if (source.id == importers::kPhoneHealthSourceId)
    return failure(std::string(breadcrumbs::kPhoneSourceRefusal));
  // A new id is made only after the checks on ids the client sent. Leaving the id out therefore
  // always means adding, since replacing needs the id of a stored source.
  if (source.id.empty()) source.id = breadcrumbs::new_source_id();

  // The callback works on the configuration handed to it, so the search and the change see the
  // same list. It also fills in the captured source, so the identity set here reaches the answer
  // below.
  auto saved = config_service::update_config([&](AppConfig& config) -> Status {
    if (source.identity_id.empty()) source.identity_id = config.active_identity_id.value_or("");
    auto& list = config.breadcrumb_sources;
    auto same = std::ranges::find(list, source.id, &BreadcrumbSource::id);
    if (keep_token && same != list.end()) {
      // The stored source may be of another kind under the same id, hence get_if; then there is no
      // token to keep. The new source needs no such test, because keep_token is set only for a
      // SlackApi body.
      const auto* stored = std::get_if<BreadcrumbSlackApi>(&same->source_type);
      if (stored) std::get<BreadcrumbSlackApi>(source.source_type).token = stored->token;
    }
    if (same != list.end())
      *same = source;
    else
      list.push_back(source);
    return {};
  });
  if (!saved) return failure(saved.error().message());
  // Captures the id by value, since the task may outlive this handler.
  start_sync(context, [id = source.id](EventEmitter& events, RegistrySlot& registry) {
    breadcrumb_import::initial_sync(id, events, registry);
  });
  return http::json_answer(records::StoredSourceAnswer{true, {source}});
}

Response remove_source_route(routes::RouteContext&, const http::Request& request) {
  const std::string id(request.capture("id"));
  if (id == importers::kPhoneHealthSourceId)
    return failure(std::string(breadcrumbs::kPhoneSourceRefusal));
  if (!breadcrumbs::is_valid_source_id(id)) return failure(breadcrumbs::invalid_id_text(id));
  std::uint64_t removed = 0;
  auto saved = config_service::update_config([&](AppConfig& config) -> Status {
    // Erases every entry with this id and keeps the count. An unknown id is no error: the answer
    // then reports 0 removed.
    removed = std::erase_if(config.breadcrumb_sources,
                            [&](const BreadcrumbSource& s) { return s.id == id; });
    return {};
  });
  if (!saved) return failure(saved.error().message());
  // The data folder goes after the configuration is saved, so a failed save loses no data. If the
  // folder cannot be removed, the source is already gone from the list, and the failure is logged
  // without changing the answer.
  if (auto gone = breadcrumbs::remove_data_dir(app_config::notes_dir(*saved), id); !gone)
    logger()->warn("Failed to remove breadcrumb data dir {}: {}",
                   importers::data_dir(app_config::notes_dir(*saved), id).string(),
                   gone.error().display());
  return http::json_answer(records::RemovedAnswer{true, removed});
}

Response toggle_source_route(routes::RouteContext&, const http::Request& request) {
  const std::string id(request.capture("id"));
  auto body = http::json_body<breadcrumb_records::ToggleBody>(request);
  if (!body) return Response::from(body.error());
  if (id == importers::kPhoneHealthSourceId)
    return failure(std::string(breadcrumbs::kPhoneSourceRefusal));
  if (!breadcrumbs::is_valid_source_id(id)) return failure(breadcrumbs::invalid_id_text(id));
  auto saved = config_service::update_config([&](AppConfig& config) -> Status {
    auto& list = config.breadcrumb_sources;
    auto found = std::ranges::find(list, id, &BreadcrumbSource::id);
    // Unlike removal, toggling an unknown id is a failure; the error returned here ends up in the
    // answer.
    if (found == list.end()) return fail("source not found");
    found->enabled = body->enabled;
    return {};
  });
  if (!saved) return failure(saved.error().message());
  return http::json_answer(records::ToggledAnswer{true, id, body->enabled});
}

// Answers as soon as the sync is handed over. The source id is not checked here, so the echo of it
// does not mean that such a source exists.
Response sync_route(routes::RouteContext& context, const http::Request& request) {
  auto body = http::json_body<records::SyncBody>(request);
  if (!body) return Response::from(body.error());
  start_sync(context, [id = body->source_id](EventEmitter& events, RegistrySlot& registry) {
    breadcrumb_import::manual_sync(id, events, registry);
  });
  return http::json_answer(records::ScheduledAnswer{true, body->source_id});
}

Response trails_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  if (!config) return failure(config.error().message());
  // The phone's source is passed along separately, because the configuration that list_trails
  // receives does not contain it.
  auto phone = breadcrumbs::phone_health_source(app_config::notes_dir(*config),
                                                config->active_identity_id.value_or(""));
  return http::json_answer(records::TrailsAnswer{true, breadcrumbs::list_trails(*config, phone)},
                           200, codec::KeyOrder::Sorted);
}

Response setup_note_route(routes::RouteContext&, const http::Request& request) {
  auto query = http::query_params<records::TrailKindQuery>(request);
  if (!query) return Response::from(query.error());
  auto note = breadcrumbs::trail_setup_note(query->kind);
  if (!note) return failure(fmt::format("no setup session for {}", query->kind));
  return http::json_answer(records::SetupNoteAnswer{true, std::move(*note)});
}

// Checks the body, the configuration and the identity first, so those errors are answered at once.
// Storing and indexing may take long and run as blocking work behind a deferred response, whose
// second callback sends the answer.
Response phone_health_route(routes::RouteContext& context, const http::Request& request) {
  auto body = http::json_body<phone_health_records::PhoneHealthBody>(request);
  if (!body) return Response::from(body.error());
  auto config = config_service::load_config();
  if (!config) return failure(config.error().message());
  const std::string identity = config->active_identity_id.value_or("");
  if (identity.empty()) return failure("no active identity");
  const importers::Folders folders{app_config::registry_dir(*config),
                                   app_config::notes_dir(*config)};
  // Everything is captured by value, as the request and this frame are gone by the time the work
  // runs. The lambda is mutable so that the days can be moved on instead of copied.
  return Response::deferred([state = context.state, days = std::move(body->days), identity,
                             folders](http::Answer answer) mutable {
    blocking::run_then(
        [days = std::move(days), identity, folders, state]() -> Result<phone_health::Stored> {
          // A storing error leaves the lambda here, so indexing is skipped and the callback below
          // gets the error. Indexing has to come after storing, or the registry would miss the
          // entries just written.
          auto stored = QM_TRY(phone_health::store_days(days, identity, folders));
          breadcrumb_import::index_data_file(
              importers::data_file(folders.notes_dir, importers::kPhoneHealthSourceId),
              *state->registry);
          logger()->info(
              "breadcrumbs: {} Apple Health day(s) from the iPhone, {} entries written, {} refused",
              days.size(), stored.entries, stored.refused);
          return stored;
        },
        [answer, count = days.size()](Result<phone_health::Stored> stored) {
          if (!stored) return answer(failure(stored.error().display()));
          answer(http::json_answer(
              records::PhoneHealthAnswer{true, count, stored->entries, stored->refused}));
        });
  });
}

}  // namespace qm::routes_breadcrumbs
