#include "utils/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "utils/file_calls.hpp"
#include "utils/file_text.hpp"

namespace qm::atomic_write {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned long long> g_write_counter{0};

std::error_code last_errno() {
  return std::error_code(errno, std::generic_category());
}

// The name without its extension; a leading dot does not start an extension.
std::string stem_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = file_calls::table().write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int create_exclusive(const fs::path& path, const WriteOptions& options) {
  return file_calls::table().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                  static_cast<mode_t>(options.mode.value_or(0666)));
}

// Writes and flushes the content of a file just created; closes it.
std::error_code fill_new_file(int fd, std::string_view bytes, const WriteOptions& options,
                              bool sync) {
  std::error_code ec;
  // The umask only narrows the creation mode; an explicit mode is exact.
  if (options.mode && ::fchmod(fd, static_cast<mode_t>(*options.mode)) != 0) ec = last_errno();
  if (!ec) ec = write_all(fd, bytes);
  if (!ec && sync && file_calls::table().fsync(fd) != 0) ec = last_errno();
  if (::close(fd) != 0 && !ec) ec = last_errno();
  return ec;
}

// Creates the temporary file exclusively (a stale file of an earlier process
// with the same id is never reused), writes and flushes the content.
std::error_code write_temporary(const fs::path& target, std::string_view bytes,
                                const WriteOptions& options, bool sync, fs::path& tmp_out) {
  int fd = -1;
  for (int tries = 0; tries < 100; ++tries) {
    tmp_out = temporary_path_for(target);
    fd = create_exclusive(tmp_out, options);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    auto ec = last_errno();
    tmp_out.clear();  // nothing was created
    return ec;
  }
  return fill_new_file(fd, bytes, options, sync);
}

// Whether the folder's file system writes a file's data before a rename that
// replaces another file takes effect (ext4 with its default delayed-allocation
// rule, btrfs), or keeps nothing on disk (tmpfs). Only there may a write skip
// its flush: after a crash the target holds the old or the new text, never an
// empty file.
bool replace_keeps_data_ordered(const fs::path& folder) {
  constexpr long kExt4 = 0xEF53, kBtrfs = 0x9123683E, kTmpfs = 0x01021994;
  struct statfs info {};
  if (::statfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return false;
  const long type = static_cast<long>(info.f_type);
  return type == kExt4 || type == kBtrfs || type == kTmpfs;
}

std::error_code real_rename(const fs::path& from, const fs::path& to) {
  if (file_calls::table().rename(from.c_str(), to.c_str()) != 0) return last_errno();
  return {};
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The new content is already in place; a folder that cannot be flushed
  // does not undo the write.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code write_new_file(const fs::path& path, std::string_view bytes,
                               const WriteOptions& options) {
  const int fd = create_exclusive(path, options);
  if (fd < 0) return last_errno();
  return fill_new_file(fd, bytes, options, options.sync);
}

std::expected<bool, std::error_code> link_new_file(const fs::path& path, std::string_view bytes,
                                                   const WriteOptions& options) {
  const fs::path temporary = temporary_path_for(path);
  if (const auto written = write_new_file(temporary, bytes, options)) {
    ::unlink(temporary.c_str());
    return std::unexpected(written);
  }
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int err = errno;
  ::unlink(temporary.c_str());
  if (linked == 0) return true;
  if (err == EEXIST) return false;
  return std::unexpected(std::error_code(err, std::generic_category()));
}

Status write_or_explain(std::error_code written, const fs::path& path) {
  if (!written) return {};
  return fail(Error(fmt::format("cannot write {}", path.string()), written));
}

fs::path temporary_path_for(const fs::path& target) {
  auto n = g_write_counter.fetch_add(1, std::memory_order_relaxed);
  auto name = stem_of(target.filename().string()) + "." + std::to_string(::getpid()) + "-" +
              std::to_string(n) + ".tmp";
  return target.parent_path() / name;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         const WriteOptions& options) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(Error("Failed to create parent directory", ec));
  }

  // An unsynced write is only as safe as the file system's ordering of a
  // replacing rename; elsewhere it is flushed all the same.
  const bool sync = options.sync || !replace_keeps_data_ordered(parent);
  fs::path tmp;
  if (auto ec = write_temporary(path, bytes, options, sync, tmp)) {
    // A partial temporary file is of no use to anyone: do not leave it behind.
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return fail(Error("Failed to write to temporary file", ec));
  }

  const RenameFn& rename = options.rename ? options.rename : RenameFn(real_rename);
  std::error_code last;
  for (int attempt = 1; attempt <= kMaxRenameAttempts; ++attempt) {
    last = rename(tmp, path);
    if (!last) {
      if (sync) sync_folder(parent);
      return {};
    }
    if (attempt < kMaxRenameAttempts) {
      auto pause = kRenamePauseStep * attempt;
      if (options.pause) {
        options.pause(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
  }
  ::unlink(tmp.c_str());
  return fail(Error(fmt::format("could not replace {} after {} attempts — on Windows this is "
                                "usually another process holding the file open (antivirus, a "
                                "search indexer, a sync agent); the original is unchanged",
                                path.string(), kMaxRenameAttempts),
                    last));
}

Status write_file_atomic(const fs::path& path, std::span<const std::byte> bytes,
                         const WriteOptions& options) {
  return write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

Status write_file_atomic_if_changed(const fs::path& path, std::string_view text,
                                    const WriteOptions& options) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size == text.size()) {
    auto current = file_text::read_all(path);
    if (current && *current == text) return {};
  }
  return write_file_atomic(path, text, options);
}

}  // namespace qm::atomic_write
