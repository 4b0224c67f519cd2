#pragma once
// The one shape of a route of the daemon's API: a handler reads its request
// (its body or query record), calls the services and answers a record
// written by the codec. What every handler may use is in its RouteContext;
// a route is registered only as a row of the route table (daemon/routes.cpp).

#include <cstddef>
#include <memory>
#include <string_view>

#include "daemon/daemon_state.hpp"
#include "http/message.hpp"

namespace qm::routes_progress {
class ProgressStreams;
}
namespace qm::listen {
class ListenDesk;
}

namespace qm::routes {

/// What the handlers of one route table share.
struct RouteContext {
  /// The daemon's shared state; a handler that starts a task hands the task
  /// its own reference.
  std::shared_ptr<DaemonState> state;
  /// The streams of GET /progress.
  std::shared_ptr<routes_progress::ProgressStreams> progress_streams;
  /// The listen requests of this daemon.
  std::shared_ptr<listen::ListenDesk> listen_desk = nullptr;
};

using RouteHandler = http::Response (*)(RouteContext& context, const http::Request& request);
/// For a route whose body streams into a file: given the request's head, the
/// spool to write the body into, or the answer to give without reading it.
using SpoolHandler = std::expected<std::shared_ptr<http::SpooledBody>, http::Response> (*)(
    RouteContext& context, const http::Request& head);

/// One row of the route table.
struct Route {
  http::Method method;
  std::string_view pattern;
  RouteHandler handler;
  /// For a subsystem that not every build has: the row is offered only when
  /// this answers true as the table is built. None: always offered.
  bool (*offered)() = nullptr;
  std::size_t body_limit = http::kDefaultBodyLimit;
  SpoolHandler spool = nullptr;
};

}  // namespace qm::routes
