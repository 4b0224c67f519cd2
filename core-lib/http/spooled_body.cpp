#include "http/spooled_body.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace qm::http {
namespace fs = std::filesystem;

namespace {

/// The bytes handed to the writer at a time, and how many blocks may wait
/// for it: what an upload holds in memory at most.
constexpr std::size_t kBlockBytes = 1024 * 1024;
constexpr std::size_t kQueuedBlocks = 4;

Status write_all(int fd, const fs::path& path, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(fmt::format("could not write {}", path.string()), errno));
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

/// The blocks on their way to the file. The thread starts with the first
/// full block: a small body is written by `finish` itself.
struct SpooledBody::Writer {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<char>> queued;  // full blocks, oldest first
  std::vector<std::vector<char>> spare;  // written blocks, for reuse
  std::vector<char> filling;             // the block `append` fills
  bool writing = false;                  // the thread holds a block
  bool stopping = false;
  std::optional<Error> failed;           // the first write error
  std::thread thread;

  void run(int fd, const fs::path& path) {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !queued.empty(); });
      if (stopping) return;
      std::vector<char> block = std::move(queued.front());
      queued.pop_front();
      writing = true;
      const bool skip = failed.has_value();
      lock.unlock();
      Status written = skip ? Status{} : write_all(fd, path, block.data(), block.size());
      lock.lock();
      writing = false;
      if (!written && !failed) failed = std::move(written.error());
      block.clear();
      spare.push_back(std::move(block));
      changed.notify_all();
    }
  }
};

SpooledBody::SpooledBody(int fd, fs::path path)
    : fd_(fd), path_(std::move(path)), writer_(std::make_unique<Writer>()) {}

Result<std::shared_ptr<SpooledBody>> SpooledBody::create(const fs::path& folder) {
  std::string pattern = (folder / ".upload-XXXXXX.part").string();
  // mkostemps creates the file with O_EXCL and mode 0600.
  int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
  if (fd < 0)
    return fail(Error::from_errno(
        fmt::format("could not create a temporary file in {}", folder.string()), errno));
  return std::shared_ptr<SpooledBody>(new SpooledBody(fd, fs::path(pattern)));
}

SpooledBody::~SpooledBody() {
  // Blocks still queued are not written: the file goes unless it was moved,
  // and a moved file was finished first.
  if (writer_->thread.joinable()) {
    {
      std::lock_guard lock(writer_->mutex);
      writer_->stopping = true;
    }
    writer_->changed.notify_all();
    writer_->thread.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (!moved_) ::unlink(path_.c_str());
}

Status SpooledBody::append(const char* data, std::size_t length) {
  Writer& w = *writer_;
  while (length > 0) {
    if (w.filling.capacity() < kBlockBytes) w.filling.reserve(kBlockBytes);
    const std::size_t take = std::min(length, kBlockBytes - w.filling.size());
    w.filling.insert(w.filling.end(), data, data + take);
    data += take;
    length -= take;
    size_ += take;
    if (w.filling.size() == kBlockBytes) QM_TRY(hand_over());
  }
  std::lock_guard lock(w.mutex);
  if (w.failed) return fail(*w.failed);
  return {};
}

Status SpooledBody::hand_over() {
  Writer& w = *writer_;
  if (!w.thread.joinable())
    w.thread = std::thread([&w, fd = fd_, path = path_] { w.run(fd, path); });
  std::unique_lock lock(w.mutex);
  w.changed.wait(lock, [&] { return w.failed || w.queued.size() < kQueuedBlocks; });
  if (w.failed) return fail(*w.failed);
  w.queued.push_back(std::move(w.filling));
  w.filling = {};
  if (!w.spare.empty()) {
    w.filling = std::move(w.spare.back());
    w.spare.pop_back();
  }
  w.changed.notify_all();
  return {};
}

Status SpooledBody::finish() {
  Writer& w = *writer_;
  if (!w.thread.joinable()) {
    // Never more than a block: written here, without a thread.
    Status written = write_all(fd_, path_, w.filling.data(), w.filling.size());
    w.filling.clear();
    return written;
  }
  if (!w.filling.empty()) QM_TRY(hand_over());
  std::unique_lock lock(w.mutex);
  w.changed.wait(lock, [&] { return w.failed || (w.queued.empty() && !w.writing); });
  if (w.failed) return fail(*w.failed);
  return {};
}

Status SpooledBody::move_to(const fs::path& target) {
  if (moved_) return fail("{} was moved already", path_.string());
  QM_TRY(finish());
  if (::fsync(fd_) != 0)
    return fail(Error::from_errno(fmt::format("could not write {}", path_.string()), errno));
  if (::syscall(SYS_renameat2, AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) != 0) {
    const int code = errno;
    return fail(Error(fmt::format("could not move {} to {}", path_.string(), target.string()),
                      std::make_error_code(static_cast<std::errc>(code))));
  }
  moved_ = true;
  path_ = target;
  return {};
}

}  // namespace qm::http
