/*
 * Appends lines to the logs in the per-user logs folder, opening and closing the file for each
 * one. log_line stamps and labels its text through format_line before append writes it, while
 * mic_line hands its text over bare. roll_if_large renames a grown file and then reports through
 * log_line, which starts a fresh file if the one moved was the application log.
 */
#include "app/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "base/utc_time.hpp"
#include "utils/user_dirs.hpp"

namespace qm::app_log {
namespace fs = std::filesystem;
namespace {

void append(const fs::path& file, std::string_view text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto fd = open_log_file(file);
  if (!fd) return;
  // One write per line, so that lines of several processes do not mingle.
  [[maybe_unused]] auto written = ::write(*fd, text.data(), text.size());
  ::close(*fd);
}

}  // namespace

std::expected<int, std::error_code> open_log_file(const fs::path& file) {
  // O_APPEND places each write at the current end of the file, so processes sharing a log do not
  // overwrite one another. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    [[maybe_unused]] auto written = ::write(fd, kBom, 3);
  }
  return fd;
}

std::string utc_timestamp() {
  return utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
}

// Topic "launch" with the vault value "/data/Work" gives the label "launch @ Work"; without a
// value the label is the bare topic.
std::string format_line(std::string_view time, std::string_view topic,
                        const std::optional<std::string>& vault_value, std::string_view message) {
  std::string label(topic);
  if (vault_value) {
    fs::path p(*vault_value);
    while (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
    const std::string name = p.filename().string();
    if (!name.empty()) label = fmt::format("{} @ {}", topic, name);
  }
  return fmt::format("{} [{}] {}\n", time, label, message);
}

fs::path app_log_path() { return app_folders::logs_dir() / (user_dirs::app_name() + ".log"); }

// Looking up the vault value here fixes it for the process, so the vault must be settled before
// the first line is logged.
void log_line(std::string_view topic, std::string_view message) {
  append(app_log_path(), format_line(utc_timestamp(), topic, app_folders::vault_value(), message));
}

void mic_line(std::string_view message) {
  append(app_folders::logs_dir() / "mic.log", fmt::format("{}\n", message));
}

void roll_if_large(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A file of exactly 33554432 bytes stays where it is; one byte more is rolled.
  if (ec || size <= kRollSize) return;
  fs::path old = file;
  old += ".old";
  // The rename replaces an earlier ".old", so one former generation is kept.
  fs::rename(file, old, ec);
  if (ec) {
    log_line("log", fmt::format("could not roll {} ({}) — it will keep growing",
                                file.filename().string(), ec.message()));
  } else {
    log_line("log", fmt::format("rolled {} bytes to {}", size, old.filename().string()));
  }
}

}  // namespace qm::app_log
