#pragma once
// Bringing another copy's window forward. Every window of the application
// listens on a door of its own, the Unix socket window-<pid>.sock in
// $XDG_RUNTIME_DIR/quillmere (a folder only the user may enter), which takes
// "show": that process then shows and raises its window. The process id
// comes from the window's record, which is only trusted while that process
// still runs this program.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "instance/instance_socket.hpp"
#include "instance/window_records.hpp"

namespace qm::window_forward {

/// The door of the window of process `pid`; none when XDG_RUNTIME_DIR is
/// unset or not absolute.
std::optional<std::filesystem::path> door_path(pid_t pid);

/// Opens this process's door; `on_show` runs on the door's thread for each
/// "show". None when the door cannot be made.
std::unique_ptr<instance_socket::Listener> open(std::function<void()> on_show);

/// The first window whose vault folder text equals `vault` byte for byte.
std::optional<window_records::WindowRecord> window_for(std::string_view vault,
                                                       std::span<const window_records::WindowRecord> windows);

enum class Raised { Asked, ThisWindow, NoWindow, NoAnswer };
/// Asks the live window of `vault` (from the records in `windows_dir`) to
/// come forward. ThisWindow: it is this process's own, which the caller
/// shows itself.
Raised raise_vault_window(std::string_view vault, const std::filesystem::path& windows_dir, pid_t self);

}  // namespace qm::window_forward
