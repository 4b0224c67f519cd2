/*
 * Carries single words between copies over a Unix stream socket. A sender connects, writes its
 * word and closes; the listener's thread takes one connection at a time, checks the user behind
 * it, collects the bytes and hands a known word to the callback. start_at prepares the folder and
 * clears a dead socket file before it binds, and the order of those steps matters.
 */
#include "instance/instance_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qm::instance_socket {
namespace fs = std::filesystem;
namespace {

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path and its closing zero must both fit in sun_path; a longer path is refused, since a cut
  // one would name another socket.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

/// Whether a listener accepts connections at the address.
bool answers(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  // The probe closes without writing, so a listener there reads an empty word and ignores it.
  return connected;
}

}  // namespace

std::optional<fs::path> socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return fs::path(runtime) / "quillmere" / "instance.sock";
}

bool send(std::string_view word) {
  auto path = socket_path();
  return path && send_to(*path, word);
}

bool send_to(const fs::path& path, std::string_view word) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  // Never waits: a listener that has stopped taking connections (its queue
  // full) counts as not listening, rather than holding the caller, which may
  // be the main thread.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // True means that the whole word was handed to the socket, not that the other side has acted on
  // it.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::write(fd, word.data(), word.size()) == static_cast<ssize_t>(word.size());
  ::close(fd);
  return ok;
}

std::unique_ptr<Listener> Listener::start(std::function<void(std::string_view)> on_word) {
  auto path = socket_path();
  if (!path) return nullptr;
  return start_at(*path, std::move(on_word));
}

std::unique_ptr<Listener> Listener::start_at(const fs::path& path, std::function<void(std::string_view)> on_word) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return nullptr;
  const fs::path dir = path.parent_path();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
  // The folder must be ours and closed to others before a socket goes in it.
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return nullptr;
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return nullptr;
  // A copy that answers there keeps its door: only a socket nobody listens
  // on any more (left by a copy that ended) is replaced.
  if (answers(addr)) return nullptr;
  // A left-over socket file would make bind fail, so it is unlinked first. That must stay behind
  // the answers check, or a running copy would lose its address.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Listener>(new Listener(fd, path, std::move(on_word)));
}

Listener::Listener(int fd, fs::path path, std::function<void(std::string_view)> on_word)
    : fd_(fd), path_(std::move(path)), on_word_(std::move(on_word)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

Listener::~Listener() {
  thread_.request_stop();
  // The thread polls and accepts on fd_, so it has to end before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void Listener::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd_, POLLIN, 0};
    // The 200 ms limit lets the loop notice a stop request while nobody connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    ucred peer{};
    socklen_t len = sizeof peer;
    const bool same_user =
        ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
    char buf[16] = {};
    std::size_t got = 0;
    // A word may come in pieces, so reading goes on until the sender closes, the buffer is full or
    // a second passes in silence. Nothing is read from another user's process.
    while (same_user && got < sizeof buf) {
      pollfd c{conn, POLLIN, 0};
      if (::poll(&c, 1, 1000) <= 0) break;
      const auto n = ::read(conn, buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(conn);
    const std::string_view word(buf, got);
    // The match is exact: "show" followed by a line break is dropped.
    if (same_user && (word == "show" || word == "quit")) on_word_(word);
  }
}

}  // namespace qm::instance_socket
