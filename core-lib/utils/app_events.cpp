#include "utils/app_events.hpp"

#include <atomic>
#include <mutex>

namespace qm {

void BroadcastEmitter::emit(std::string_view event, nlohmann::json payload) {
  sender_.send(ProgressEvent{std::string(event), std::move(payload)});
}

namespace app_events {

namespace {
// Set once and kept for the life of the process, so readers need no lock.
std::atomic<ProgressSender*> g_sender{nullptr};
std::once_flag g_installed;
}  // namespace

void install_sender(const ProgressSender& sender) {
  std::call_once(g_installed,
                 [&] { g_sender.store(new ProgressSender(sender), std::memory_order_release); });
}

void emit(std::string_view event, nlohmann::json payload) {
  if (auto* sender = g_sender.load(std::memory_order_acquire)) {
    sender->send(ProgressEvent{std::string(event), std::move(payload)});
  }
}

}  // namespace app_events
}  // namespace qm
