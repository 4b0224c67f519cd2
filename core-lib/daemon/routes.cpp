#include "daemon/routes.hpp"

#include "daemon/runtime_watch.hpp"
#include "daemon/support_bundle.hpp"

namespace qm::server {

namespace {

using StateHandler = Response (*)(DaemonState&);

Handler with_state(const std::shared_ptr<DaemonState>& state, StateHandler handler) {
  return [state, handler](const Request&) { return handler(*state); };
}

}  // namespace

std::vector<RouteSpec> daemon_routes(const std::shared_ptr<DaemonState>& state,
                                     const RouteSettings& settings) {
  auto progress = [state, ping = settings.progress_ping](const Request&) {
    return progress_stream(*state, ping);
  };
  return {
      {Method::Get, "/progress", progress},
      {Method::Get, "/health", with_state(state, health_route)},
      {Method::Get, "/status", with_state(state, status_route)},
      {Method::Get, "/obsidian/status", obsidian_status_route},
      {Method::Post, "/obsidian/install", obsidian_install_route},
  };
}

Result<std::unique_ptr<HttpServer>> start_server(const std::shared_ptr<DaemonState>& state,
                                                 ServerOptions options,
                                                 const RouteSettings& settings) {
  // Read once per process, before any request asks for it.
  support::bundle_build();
  runtime_watch::start();
  auto routes = daemon_routes(state, settings);
  for (auto& route : routes)
    route.handler = runtime_watch::track_in_flight(std::move(route.handler));
  auto router = QM_TRY_CTX(Router::build(std::move(routes)), "Failed to build the route table");
  return HttpServer::start(std::move(router), std::move(options));
}

}  // namespace qm::server
