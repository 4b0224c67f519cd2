#pragma once
// Progress events: a name and a JSON payload, put on one process-wide
// broadcast channel that GET /progress streams to its subscribers. Sending
// never waits; an event sent while nobody listens is dropped.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/broadcast.hpp"

namespace qm {

struct ProgressEvent {
  std::string event;  // lower-case words joined by hyphens
  nlohmann::json payload;
};

using ProgressSender = broadcast::Sender<ProgressEvent>;
using ProgressReceiver = broadcast::Receiver<ProgressEvent>;

/// Room of the progress channel: a subscriber further behind loses the oldest.
inline constexpr std::size_t kProgressCapacity = 1024;

/// What workers and routes hold to announce a change.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
};

/// The emitter on a sending end of the progress channel.
class BroadcastEmitter final : public EventEmitter {
 public:
  explicit BroadcastEmitter(ProgressSender sender) : sender_(std::move(sender)) {}
  void emit(std::string_view event, nlohmann::json payload) override;

 private:
  ProgressSender sender_;
};

namespace app_events {

/// Makes `sender` the channel of `emit`; the first caller in a process wins,
/// later senders are dropped.
void install_sender(const ProgressSender& sender);

/// Emits on the installed channel; does nothing before one is installed.
void emit(std::string_view event, nlohmann::json payload);

}  // namespace app_events
}  // namespace qm
