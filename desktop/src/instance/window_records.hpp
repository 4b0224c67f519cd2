#pragma once
// The application's open windows as the other copies and the next start see
// them: one record per window in the cache's "windows" folder (which vault,
// which process, whether it is the primary copy, which build), the list of
// vault windows to reopen that the primary copy's quit leaves for the next
// start, and the size and place a new main window gets on its screen.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::window_records {

struct WindowRecord {
  std::string vault;
  std::uint32_t pid = 0;
  std::int64_t hwnd = 0;  // the native window id; 0 when there is none
  bool primary = false;
  std::string build;
};

/// The cache's "windows" folder (not created).
std::filesystem::path windows_dir();
/// The record file of a vault's window: its window key and ".json".
std::filesystem::path record_path(const std::filesystem::path& dir, const std::filesystem::path& vault);

/// The record as compact JSON, keys in the order vault, pid, hwnd, primary, build.
std::string record_text(const WindowRecord& record);
/// A record read back; none when the file is missing or not a record.
std::optional<WindowRecord> read_record(const std::filesystem::path& file);
/// Writes the record whole (a temporary file and a rename); failures are silent.
void write_record(const std::filesystem::path& dir, const WindowRecord& record);
/// Removes the vault's record only when this process wrote it.
void remove_own_record(const std::filesystem::path& dir, const std::filesystem::path& vault, pid_t pid);

/// The windows open now, this process's own included: records of processes
/// that still run this program, in the byte order of their vault folders.
/// Records of processes that are gone are removed.
std::vector<WindowRecord> live_windows(const std::filesystem::path& dir, pid_t self);
/// The other copies' vault windows open now: the live windows of other
/// processes that are not the primary copy.
std::vector<WindowRecord> secondary_windows(const std::filesystem::path& dir, pid_t self);

/// Writes restore.list: the folders, one a line, no line end after the last.
void write_restore_list(const std::filesystem::path& dir, const std::vector<std::string>& folders);
/// Reads restore.list once (the file is deleted) and answers the folders to
/// reopen: existing vaults of this system, each once, in the list's order.
std::vector<std::string> take_restore_list(const std::filesystem::path& dir);

/// Logical pixels.
struct Size {
  std::int64_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Area {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};
inline constexpr Size kSmallest{720, 528};

/// Where the main window goes.
struct Fit {
  Size size;
  bool resize = false;
  /// Centred in the work area; none: centre it on the screen.
  std::optional<std::pair<std::int64_t, std::int64_t>> position;
  std::string log_line;  // when it is resized
};
/// The main window fitted into the work area: no larger than its inner size,
/// no larger than the work area leaves once the frame is drawn, and never
/// smaller than 720 × 528.
Fit fit_main_window(const Area& work_area, Size inner, Size outer);

}  // namespace qm::window_records
