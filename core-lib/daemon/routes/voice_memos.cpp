#include "daemon/routes/voice_memos.hpp"

#include "codec/codec.hpp"

namespace qm::routes_voice_memos {

http::Response rescan_route(const http::Request&) {
  return http::Response::json(codec::write_json_value(
      {{"ok", true}, {"ran", false}, {"reason", std::string(kWatcherNotRunning)}}));
}

}  // namespace qm::routes_voice_memos
