#pragma once
// The agent engine the person chose (Claude Code or Codex): its setup state,
// the preparation of Claude Code's settings for the daemon's folders, the
// engine's own sign-out, its account, which engines are signed in, and the
// choice of engine.

#include <optional>
#include <string>

#include "daemon/routes/route_context.hpp"
#include "models/config_settings.hpp"

namespace qm::routes_agent_engine {

http::Response setup_state_route(routes::RouteContext& context, const http::Request& request);
http::Response prepare_route(routes::RouteContext& context, const http::Request& request);
http::Response sign_out_route(routes::RouteContext& context, const http::Request& request);
http::Response account_route(routes::RouteContext& context, const http::Request& request);
http::Response engine_route(routes::RouteContext& context, const http::Request& request);
http::Response engines_route(routes::RouteContext& context, const http::Request& request);

/// The configured engine; Claude Code when the configuration cannot be read.
AgentHarnessKind configured_agent_engine();
/// The engine's command-line tool, or none.
std::optional<std::string> agent_cli_path();
/// What the person is told when the engine is missing.
std::string agent_not_installed_message();

}  // namespace qm::routes_agent_engine
