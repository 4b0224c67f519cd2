#include "daemon/routes/voice_memos.hpp"

#include "records/voice_memo_records.hpp"

namespace qm::routes_voice_memos {

http::Response rescan_route(routes::RouteContext&, const http::Request&) {
  return http::json_answer(
      voice_memo_records::VoiceMemoRescanAnswer{true, false, std::string(kWatcherNotRunning)});
}

}  // namespace qm::routes_voice_memos
