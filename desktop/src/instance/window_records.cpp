/*
 * Keeps a small JSON file for each vault's window, by which separate processes find each other's
 * windows, and a one-time list of folders to reopen. live_windows reads the records and deletes
 * those that no longer belong to this program; the secondary list is filtered from its result. The
 * last function stands apart and works out a size and position that suit the screen's work area.
 */
#include "instance/window_records.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"
#include "decisions/vault_window_key.hpp"
#include "app/proc_table.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"

namespace qm::window_records {
namespace fs = std::filesystem;

fs::path windows_dir() { return app_folders::cache_dir() / "windows"; }

// The name comes from the vault alone, so a vault has one record and a later write replaces the
// earlier one.
fs::path record_path(const fs::path& dir, const fs::path& vault) {
  return dir / (vault_window_key::key_for_vault(vault) + ".json");
}

std::string record_text(const WindowRecord& record) {
  nlohmann::ordered_json out;
  out["vault"] = record.vault;
  out["pid"] = record.pid;
  out["hwnd"] = record.hwnd;
  out["primary"] = record.primary;
  out["build"] = record.build;
  return codec::write_ordered_json(out);
}

std::optional<WindowRecord> read_record(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return std::nullopt;
  auto value = codec::parse_json_value(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto& v = *value;
  // The vault and the pid are required, as the window cannot be found without them; the other
  // fields fall back to their defaults.
  if (!v.contains("vault") || !v["vault"].is_string() || !v.contains("pid") || !v["pid"].is_number_unsigned())
    return std::nullopt;
  WindowRecord r;
  r.vault = v["vault"].get<std::string>();
  r.pid = v["pid"].get<std::uint32_t>();
  if (v.contains("hwnd") && v["hwnd"].is_number_integer()) r.hwnd = v["hwnd"].get<std::int64_t>();
  r.primary = v.contains("primary") && v["primary"].is_boolean() && v["primary"].get<bool>();
  if (v.contains("build") && v["build"].is_string()) r.build = v["build"].get<std::string>();
  return r;
}

void write_record(const fs::path& dir, const WindowRecord& record) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  (void)atomic_write::write_file_atomic(record_path(dir, record.vault), record_text(record));
}

void remove_own_record(const fs::path& dir, const fs::path& vault, pid_t pid) {
  const fs::path file = record_path(dir, vault);
  auto record = read_record(file);
  // Another process may have written its own record for the same vault since, and that one must
  // stay.
  if (!record || record->pid != static_cast<std::uint32_t>(pid)) return;
  std::error_code ec;
  fs::remove(file, ec);
}

std::vector<WindowRecord> live_windows(const fs::path& dir, pid_t self) {
  std::vector<WindowRecord> out;
  const auto own = proc_table::exe_path(self);
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop without an exception, leaving the
  // list as far as it got.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto record = read_record(it->path());
    if (!record) continue;
    const pid_t pid = static_cast<pid_t>(record->pid);
    // A process id now held by another program is not our window.
    const auto exe = pid == self ? own : proc_table::exe_path(pid);
    if (!exe || !own || *exe != *own) {
      std::error_code rm;
      fs::remove(it->path(), rm);
      continue;
    }
    out.push_back(std::move(*record));
  }
  // Directory order is arbitrary; sorting gives callers a stable one.
  std::sort(out.begin(), out.end(), [](const WindowRecord& a, const WindowRecord& b) { return a.vault < b.vault; });
  return out;
}

std::vector<WindowRecord> secondary_windows(const fs::path& dir, pid_t self) {
  auto out = live_windows(dir, self);
  std::erase_if(out, [self](const WindowRecord& r) { return r.primary || static_cast<pid_t>(r.pid) == self; });
  return out;
}

void write_restore_list(const fs::path& dir, const std::vector<std::string>& folders) {
  auto path = vault_window_key::restore_list_path(dir.parent_path());
  if (!path) return;
  std::string text;
  // One folder per line with no break at the end: /a and /b become "/a\n/b".
  for (std::size_t i = 0; i < folders.size(); ++i) text += (i ? "\n" : "") + folders[i];
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  (void)atomic_write::write_file_atomic(*path, text);
}

std::vector<std::string> take_restore_list(const fs::path& dir) {
  auto path = vault_window_key::restore_list_path(dir.parent_path());
  if (!path) return {};
  auto text = file_text::read_all(*path);
  if (!text) return {};
  std::error_code ec;
  // Removed before the lines are looked at, so the list serves one start and is not taken again by
  // the next.
  fs::remove(*path, ec);
  // This loop only logs the folders that fail the check; the returned list comes from
  // restore_candidates on the whole text. symlink_status does not follow links, so a link to a
  // folder is logged too.
  for (const std::string_view raw : ascii::split(*text, '\n')) {
    const std::string_view line = unicode::trim_white_space(raw);
    if (line.empty()) continue;
    const fs::path folder{std::string(line)};
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || !vault_window_key::is_vault_folder(folder))
      app_log::log_line("windows", fmt::format("not reopening {}: the folder is gone or not ours", line));
  }
  return vault_window_key::restore_candidates(*text);
}

Fit fit_main_window(const Area& work, Size inner, Size outer) {
  // The frame is what the window's border and title add around the inner size, and never counts as
  // negative.
  const Size frame{std::max<std::int64_t>(0, outer.width - inner.width),
                   std::max<std::int64_t>(0, outer.height - inner.height)};
  auto side = [](std::int64_t area, std::int64_t frame_side, std::int64_t inner_side, std::int64_t smallest) {
    // A side of 0 means the work area is not known, so the wanted size stays.
    if (area == 0) return inner_side;
    // With an area of 1000, a frame of 20 and a wanted 1200, the side becomes 980. The smallest
    // size is applied last and wins even where it does not fit.
    return std::max(std::min(std::max<std::int64_t>(area - frame_side, 1), inner_side), smallest);
  };
  Fit fit;
  fit.size = {side(work.width, frame.width, inner.width, kSmallest.width),
              side(work.height, frame.height, inner.height, kSmallest.height)};
  // When nothing had to change, the position and the log line stay unset as well.
  if (fit.size == inner) return fit;
  fit.resize = true;
  fit.log_line = fmt::format("inner {}x{} + frame {}x{} would not fit work area {}x{}; opening {}x{}", inner.width,
                             inner.height, frame.width, frame.height, work.width, work.height, fit.size.width,
                             fit.size.height);
  // Centres the whole window, frame included: an area from 100 that is 1000 wide and a window of
  // 920 give 100 + 80 / 2 = 140. A window larger than the area starts at the area's own corner, as
  // the spare room is held at 0.
  if (work.width != 0 && work.height != 0)
    fit.position = std::pair{work.x + std::max<std::int64_t>(0, work.width - (fit.size.width + frame.width)) / 2,
                             work.y + std::max<std::int64_t>(0, work.height - (fit.size.height + frame.height)) / 2};
  return fit;
}

}  // namespace qm::window_records
