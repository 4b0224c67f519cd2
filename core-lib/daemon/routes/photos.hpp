#pragma once
// The photo routes: a photo's preview and original file by its photo
// identifier, its live-photo movie (none on this platform), a rescan of the
// media folders, the photo-library probe, the media-folder list, and the
// token-guarded folder explore.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_photos {

/// GET /photos/{uuid}: a JPEG preview of at most 600 pixels.
http::Response photo_route(routes::RouteContext& context, const http::Request& request);
/// GET /photos/{uuid}/original: the file's bytes.
http::Response original_route(routes::RouteContext& context, const http::Request& request);
/// GET /photos/{uuid}/live: the live-photo movie.
http::Response live_route(routes::RouteContext& context, const http::Request& request);
/// POST /photos/rescan: wakes the media watcher at once.
http::Response rescan_route(routes::RouteContext& context, const http::Request& request);
/// GET /photos/probe: the photo-library access probe.
http::Response probe_route(routes::RouteContext& context, const http::Request& request);
/// GET and POST /media-folders.
http::Response media_folders_route(routes::RouteContext& context, const http::Request& request);
http::Response set_media_folders_route(routes::RouteContext& context, const http::Request& request);
/// GET /fda/explore: a page of a folder listing, for holders of the token.
http::Response folder_access_explore_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_photos
