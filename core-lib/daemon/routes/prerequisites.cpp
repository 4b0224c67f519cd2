/*
 * Builds one JSON row for each tool that agent_tools::prerequisite_tools reports and answers with
 * the rows under "tools". The lookup runs as a blocking task that the handler waits for; if the
 * task fails, the answer is a 500 with its error text and no list.
 */
#include "daemon/routes/prerequisites.hpp"

#include "integrations/agent_tools.hpp"
#include "utils/blocking.hpp"

namespace qm::routes_prerequisites {

http::Response list_route(routes::RouteContext&, const http::Request&) {
  // The login shell may be asked where a program is: off the server's threads.
  auto tools = blocking::await_blocking_task([] { return agent_tools::prerequisite_tools(); });
  if (!tools) return http::value_answer(nlohmann::json{{"error", tools.error().display()}}, 500);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& tool : *tools) {
    nlohmann::json row;
    row["id"] = tool.name;
    row["label"] = tool.label;
    // The key is left out, not set to null, when no location is known.
    if (tool.location) row["path"] = *tool.location;
    // Any state besides Found and NotFound ends up as "unknown".
    row["status"] = tool.state == agent_tools::ToolState::Found      ? "installed"
                    : tool.state == agent_tools::ToolState::NotFound ? "missing"
                                                                     : "unknown";
    row["install_hint"] = tool.install_command;
    row["install_note"] = tool.explanation;
    row["install_url"] = tool.reference_page;
    list.push_back(std::move(row));
  }
  return http::value_answer(nlohmann::json{{"tools", std::move(list)}});
}

}  // namespace qm::routes_prerequisites
