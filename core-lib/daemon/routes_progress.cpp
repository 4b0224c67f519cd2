#include "daemon/routes_progress.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "codec/codec.hpp"

namespace qm::routes_progress {

using http::ChunkSink;
using http::Response;

namespace {

// "event: {name}\ndata: {"event":name,"payload":payload}\n\n".
std::string event_text(const ProgressEvent& event) {
  nlohmann::json data = nlohmann::json::object();
  data["event"] = event.event;
  data["payload"] = event.payload;
  std::string out = "event: ";
  out += event.event;
  out += "\ndata: ";
  out += codec::write_json_value(data);
  out += "\n\n";
  return out;
}

// A stopping server is noticed within this much time.
constexpr std::chrono::milliseconds kStopPoll{100};

struct Subscription {
  ProgressReceiver receiver;
  std::chrono::milliseconds ping_interval;
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();

  bool step(ChunkSink& sink, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    auto now = std::chrono::steady_clock::now();
    auto due = last_write + ping_interval;
    if (now >= due) {
      last_write = now;
      return sink.write(kPing);
    }
    auto wait =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(due - now), kStopPoll);
    auto got = receiver.recv_for(wait);
    if (!got) return got.error() != broadcast::RecvError::Closed;
    // A subscriber that fell behind just carries on from the oldest event
    // still held; the client sees no marker of the gap.
    last_write = std::chrono::steady_clock::now();
    return sink.write(event_text(got->value));
  }
};

}  // namespace

Response progress_route(DaemonState& state, std::chrono::milliseconds ping_interval) {
  // The subscription starts now, not when the body starts streaming, so an
  // event sent right after the answer's head still reaches the client.
  auto sub =
      std::make_shared<Subscription>(Subscription{state.progress_tx.subscribe(), ping_interval});
  Response r;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.stream = [sub](ChunkSink& sink, std::stop_token stop) { return sub->step(sink, stop); };
  return r;
}

}  // namespace qm::routes_progress
