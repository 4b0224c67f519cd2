#pragma once
// The photo routes: a photo's preview and original file by its photo
// identifier, its live-photo movie (none on this platform), a rescan of the
// media folders, the photo-library probe, the media-folder list, and the
// token-guarded folder explore.

#include "http/message.hpp"

namespace qm {
struct DaemonState;
}

namespace qm::routes_photos {

/// GET /photos/{uuid}: a JPEG preview of at most 600 pixels.
http::Response serve_photo(const http::Request& request);
/// GET /photos/{uuid}/original: the file's bytes.
http::Response serve_original(const http::Request& request);
/// GET /photos/{uuid}/live: the live-photo movie.
http::Response serve_live(const http::Request& request);
/// POST /photos/rescan: wakes the media watcher at once.
http::Response rescan(const http::Request& request);
/// GET /photos/probe: the photo-library access probe.
http::Response probe(const http::Request& request);
/// GET and POST /media-folders.
http::Response get_media_folders(const http::Request& request);
http::Response set_media_folders(const http::Request& request);
/// GET /fda/explore: a page of a folder listing, for holders of the token.
http::Response serve_fda_explore(DaemonState& state, const http::Request& request);

}  // namespace qm::routes_photos
