/*
 * Links a vault to the process that shows it, through the window records, and asks that process
 * over its socket to come forward. The opening and the asking side both build the address with
 * door_path, so its naming must stay shared.
 */
#include "instance/window_forward.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace qm::window_forward {
namespace fs = std::filesystem;

std::optional<fs::path> door_path(pid_t pid) {
  auto instance = instance_socket::socket_path();
  if (!instance) return std::nullopt;
  return instance->parent_path() / fmt::format("window-{}.sock", pid);
}

std::unique_ptr<instance_socket::Listener> open(std::function<void()> on_show) {
  auto path = door_path(::getpid());
  if (!path) return nullptr;
  return instance_socket::Listener::start_at(*path, [on_show = std::move(on_show)](std::string_view word) {
    // The listener also passes on "quit", which is dropped here.
    if (word == "show") on_show();
  });
}

std::optional<window_records::WindowRecord> window_for(std::string_view vault,
                                                       std::span<const window_records::WindowRecord> windows) {
  for (const auto& window : windows)
    if (window.vault == vault) return window;
  return std::nullopt;
}

Raised raise_vault_window(std::string_view vault, const fs::path& windows_dir, pid_t self) {
  const auto windows = window_records::live_windows(windows_dir, self);
  const auto window = window_for(vault, windows);
  if (!window) return Raised::NoWindow;
  const auto pid = static_cast<pid_t>(window->pid);
  // Checked before sending, so a process never asks itself over its own socket.
  if (pid == self) return Raised::ThisWindow;
  const auto door = door_path(pid);
  // NoAnswer covers both a missing socket path and a failed send.
  return door && instance_socket::send_to(*door, "show") ? Raised::Asked : Raised::NoAnswer;
}

}  // namespace qm::window_forward
