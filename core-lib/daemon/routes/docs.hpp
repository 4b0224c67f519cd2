#pragma once
// POST /docs/write: the desktop application writes one of its own documents
// into the Notes folder; subscribers of the progress stream hear of it.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_docs {

/// {"ok": true} after "synced-doc-updated" with the path as sent, or
/// {"error": …, "ok": false}.
http::Response write_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_docs
