#pragma once
// The transcription routes: GET /transcriptions (every voice memo, newest
// first), the review routes (accept, delete-source-audio, delete), abort,
// force-retranscribe, POST /retry (one note or a bulk run) and the two
// voice-memo data fixes (de-duplication, title backfill). Thin readers
// of their records around `transcription_workflow` and `retry`.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_transcriptions {

/// GET /transcriptions.
http::Response list_route(routes::RouteContext& context, const http::Request& request);
/// POST /transcriptions/accept, /transcriptions/delete-source-audio and
/// /transcriptions/delete: the review step, then its event and
/// "registry-updated".
http::Response accept_route(routes::RouteContext& context, const http::Request& request);
http::Response delete_source_audio_route(routes::RouteContext& context,
                                         const http::Request& request);
http::Response delete_route(routes::RouteContext& context, const http::Request& request);
/// POST /transcriptions/abort.
http::Response abort_route(routes::RouteContext& context, const http::Request& request);
/// POST /transcriptions/force-retranscribe.
http::Response force_retranscribe_route(routes::RouteContext& context,
                                        const http::Request& request);
/// POST /retry.
http::Response retry_route(routes::RouteContext& context, const http::Request& request);
/// POST /migrations/voice-memo/dedup and /migrations/voice-memo/title-backfill:
/// the data fix starts as a task of its own and the answer comes at once.
http::Response voice_memo_dedup_route(routes::RouteContext& context, const http::Request& request);
http::Response voice_memo_title_backfill_route(routes::RouteContext& context,
                                               const http::Request& request);

}  // namespace qm::routes_transcriptions
