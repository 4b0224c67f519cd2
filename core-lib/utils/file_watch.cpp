/*
 * Maps inotify watch descriptors to folders and turns kernel events into handler calls with full
 * paths. create opens the queue, watch registers folders, and run drains the queue on the calling
 * thread, where the handler runs too. inotify does not descend into subfolders, so a recursive
 * watch is one watch per folder, and run adds more as folders appear.
 */
#include "utils/file_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include <fmt/format.h>

namespace qm::file_watch {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kChangeMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF;

}  // namespace

struct Watcher::Impl {
  int fd = -1;
  Handler handler;
  struct Watched {
    fs::path folder;
    Depth depth;
  };
  std::map<int, Watched> watches;
  // Atomic, so that it can be read while run is counting on another thread.
  std::atomic<std::size_t> unwatched{0};

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  Status add_one(const fs::path& folder, Depth depth) {
    int wd = ::inotify_add_watch(fd, folder.c_str(), kChangeMask | IN_ONLYDIR);
    if (wd < 0) {
      int error = errno;
      // A folder that is gone again has nothing left to report.
      if (error != ENOENT && error != ENOTDIR) ++unwatched;
      return fail(Error::from_errno(fmt::format("cannot watch {}", folder.string()), error));
    }
    // inotify gives the same descriptor for a folder already watched, so a second call replaces
    // its entry and depth.
    watches[wd] = {folder, depth};
    return {};
  }

  // A folder that cannot be added does not end the walk; links and .git folders are neither
  // watched nor entered.
  void add_below(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_symlink(ec)) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory(ec)) {
        if (it->path().filename() == ".git") {
          it.disable_recursion_pending();
          continue;
        }
        (void)add_one(it->path(), Depth::Recursive);
      }
    }
  }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&&) noexcept = default;
Watcher::~Watcher() = default;

Result<Watcher> Watcher::create(Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->fd < 0) return fail(Error::from_errno("inotify_init1 failed", errno));
  impl->handler = std::move(handler);
  return Watcher(std::move(impl));
}

Status Watcher::watch(const fs::path& folder, Depth depth) {
  QM_TRY(impl_->add_one(folder, depth));
  if (depth == Depth::Recursive) impl_->add_below(folder);
  return {};
}

std::size_t Watcher::unwatched() const {
  return impl_->unwatched;
}

void Watcher::run(std::stop_token stop) {
  alignas(inotify_event) char buffer[64 * 1024];
  while (!stop.stop_requested()) {
    pollfd pfd{impl_->fd, POLLIN, 0};
    // The wait ends after 250 ms at the latest, so a stop request is noticed even when nothing
    // happens.
    int ready = ::poll(&pfd, 1, 250);
    if (ready <= 0) continue;
    auto n = ::read(impl_->fd, buffer, sizeof buffer);
    if (n <= 0) continue;
    for (char* p = buffer; p < buffer + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      // An overflow event carries descriptor -1, which the map lacks, so it is handled before the
      // lookup.
      if (ev->mask & IN_Q_OVERFLOW) {
        impl_->handler(Event{});
        continue;
      }
      auto found = impl_->watches.find(ev->wd);
      if (found == impl_->watches.end()) continue;
      if (ev->mask & IN_IGNORED) {
        // The kernel has already dropped this watch, after its folder was deleted for instance, so
        // just the entry goes.
        impl_->watches.erase(found);
        continue;
      }
      fs::path path = found->second.folder;
      if (ev->len > 0) path /= ev->name;
      // The new folder is watched before its contents are walked: a subfolder made in between is
      // reported by the watch or found by the walk.
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) &&
          found->second.depth == Depth::Recursive && path.filename() != ".git") {
        (void)impl_->add_one(path, Depth::Recursive);
        impl_->add_below(path);
      }
      // A zero length means the event concerns the watched folder itself, which has no name part.
      impl_->handler(Event{{path}, (ev->mask & IN_ISDIR) != 0 || ev->len == 0});
    }
  }
}

std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one unreadable entry from ending the walk.
    std::error_code e;
    if (it->is_regular_file(e)) files.push_back(it->path());
  }
  return files;
}

}  // namespace qm::file_watch
