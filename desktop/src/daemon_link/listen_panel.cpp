/*
 * Holds one process-wide slot with the pending listen request and the callback that ends
 * listening, both behind one mutex. Closing the panel copies what it needs out of the slot, posts
 * the cancel, then empties the slot and runs the callback.
 */
#include "daemon_link/listen_panel.hpp"

#include <mutex>

#include "app/app_folders.hpp"
#include "daemon_link/daemon_link.hpp"

namespace qm::listen_panel {
namespace {

struct Slot {
  std::mutex mutex;
  std::optional<nlohmann::json> request;
  std::function<void()> end;
};

Slot& slot() {
  static Slot instance;
  return instance;
}

constexpr std::chrono::seconds kCancelLimit{10};

}  // namespace

void set_pending(std::optional<nlohmann::json> request) {
  std::lock_guard held(slot().mutex);
  slot().request = std::move(request);
}

std::optional<nlohmann::json> pending() {
  std::lock_guard held(slot().mutex);
  return slot().request;
}

void set_end_listening(std::function<void()> end) {
  std::lock_guard held(slot().mutex);
  slot().end = std::move(end);
}

std::string cancel_path(const std::string& id) {
  return "/listen/" + id + "/cancel?reason=the+person+closed+the+panel";
}

void cancel_on_close(const std::filesystem::path& vault) {
  std::optional<std::string> id;
  {
    std::lock_guard held(slot().mutex);
    const auto& request = slot().request;
    if (request && request->is_object())
      if (auto it = request->find("id"); it != request->end() && it->is_string() && !it->get<std::string>().empty())
        id = it->get<std::string>();
  }
  // Posted without the lock, so pending and set_pending do not wait up to 10 seconds for the
  // daemon.
  if (id)
    if (auto port = app_folders::daemon_port(vault))
      (void)daemon_link::http_post_local(*port, cancel_path(*id), nullptr, kCancelLimit);
  // The callback is copied and called after the lock is released, because it may call set_pending,
  // which takes the same non-recursive mutex.
  std::function<void()> end;
  {
    std::lock_guard held(slot().mutex);
    slot().request.reset();
    end = slot().end;
  }
  if (end) end();
}

}  // namespace qm::listen_panel
