/*
 * Writes a posted document through synced_docs and announces its path only after the write has
 * succeeded. A failed write is answered with its error and no event; without an event emitter the
 * announcement is skipped.
 */
#include "daemon/routes/docs.hpp"

#include <nlohmann/json.hpp>

#include "records/entity_records.hpp"
#include "services/vault/synced_docs.hpp"

namespace qm::routes_docs {
using http::Response;

Response write_route(routes::RouteContext& context, const http::Request& request) {
  auto body = http::json_body<entity_records::DocWriteBody>(request);
  if (!body) return Response::from(body.error());
  if (auto written = synced_docs::write_synced_doc(body->path, body->content); !written)
    return http::value_answer({{"ok", false}, {"error", written.error().message()}});
  if (context.state->events) context.state->events->emit("synced-doc-updated", {{"path", body->path}});
  return http::value_answer({{"ok", true}});
}

}  // namespace qm::routes_docs
