#pragma once
// Named application events on the daemon's process-wide event channel; the
// HTTP progress stream hands each one to its subscribers as
// {"event": name, "payload": value}.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/broadcast.hpp"

namespace qm::app_events {

struct AppEvent {
  std::string name;
  nlohmann::json payload;
};

using EventSender = broadcast::Sender<AppEvent>;

/// Installs the channel's sender; start-up calls this once. Events emitted
/// before it are lost.
void install(EventSender sender);

/// Sends an event to every subscriber of the channel. Never fails: without an
/// installed channel or without a subscriber the event is dropped.
void emit(std::string_view name, nlohmann::json payload);

}  // namespace qm::app_events
