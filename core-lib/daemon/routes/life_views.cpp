#include "daemon/routes/life_views.hpp"

#include "models/app_config.hpp"
#include "services/life_people.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_life_views {
using http::Request;
using http::Response;

namespace {

AppConfig config_or_defaults() {
  auto config = config_service::load_config();
  return config ? std::move(*config) : app_config::default_app_config();
}

}  // namespace

Response people_route(routes::RouteContext&, const Request&) {
  const AppConfig config = config_or_defaults();
  auto people = blocking::await_blocking_task(
      [registry = app_config::registry_dir(config),
       months = app_config::notes_dir(config) / "life" / "months"] {
        return life_people::list_people(registry, life_people::month_mentions(months));
      });
  if (!people) return Response::empty(500);
  return http::json_answer(*people);
}

}  // namespace qm::routes_life_views
