#pragma once
// The running copy's door for the copies that start after it: a Unix socket
// in $XDG_RUNTIME_DIR/quillmere (a folder only the user may enter) that takes
// one word per connection, "show" or "quit". Only processes of the same user
// are heard.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qm::instance_socket {

/// The socket's path; none when XDG_RUNTIME_DIR is unset or not absolute.
std::optional<std::filesystem::path> socket_path();

/// Sends one word to the running copy; false when nobody listens.
bool send(std::string_view word);
/// Sends one word to the listener at `path`; false when nobody listens.
bool send_to(const std::filesystem::path& path, std::string_view word);

/// Listens on the socket until destroyed; `on_word` runs on the listener's
/// thread for each word heard.
class Listener {
 public:
  /// None when the socket cannot be made, or when another copy already
  /// listens on it.
  static std::unique_ptr<Listener> start(std::function<void(std::string_view)> on_word);
  /// The same at another path in the same folder ($XDG_RUNTIME_DIR/quillmere).
  static std::unique_ptr<Listener> start_at(const std::filesystem::path& path,
                                            std::function<void(std::string_view)> on_word);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  Listener(int fd, std::filesystem::path path, std::function<void(std::string_view)> on_word);
  void run(std::stop_token stop);
  int fd_;
  std::filesystem::path path_;
  std::function<void(std::string_view)> on_word_;
  std::jthread thread_;
};

}  // namespace qm::instance_socket
