#pragma once
// The entity note routes: the desktop application reads an entity note of
// the active identity and corrects one field or its body. Every answer is
// status 200; a refusal is {"error": text, "ok": false}.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_entities {

/// GET /entity/{entity_type}/{slug}: the note's front matter (as JSON, null
/// when it is not YAML), body and path.
http::Response entity_route(routes::RouteContext& context, const http::Request& request);
/// POST /entity/{entity_type}/{slug}/field, body {"field", "value"}; emits
/// "entity-updated".
http::Response entity_field_route(routes::RouteContext& context, const http::Request& request);
/// POST /entity/{entity_type}/{slug}/notes, body {"body"}; emits
/// "entity-updated" with the field "notes".
http::Response entity_notes_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_entities
