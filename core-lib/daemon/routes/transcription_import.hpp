#pragma once
// POST /transcriptions/import-file: a media file on this machine imported
// into the vault as a pending voice memo and queued for transcription. The
// command line's `transcribe` sends its file here and then follows the
// note's progress events.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_transcription_import {

http::Response import_file_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_transcription_import
