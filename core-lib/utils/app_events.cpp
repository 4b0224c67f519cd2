#include "utils/app_events.hpp"

#include <memory>
#include <mutex>

namespace qm::app_events {
namespace {

std::mutex g_mutex;
std::shared_ptr<EventSender> g_sender;  // set once by start-up

std::shared_ptr<EventSender> current_sender() {
  std::lock_guard lock(g_mutex);
  return g_sender;
}

}  // namespace

void install(EventSender sender) {
  std::lock_guard lock(g_mutex);
  g_sender = std::make_shared<EventSender>(std::move(sender));
}

void emit(std::string_view name, nlohmann::json payload) {
  auto sender = current_sender();
  if (!sender) return;
  sender->send(AppEvent{std::string(name), std::move(payload)});
}

}  // namespace qm::app_events
