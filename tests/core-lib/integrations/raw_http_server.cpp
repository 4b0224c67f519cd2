/*
 * Serves scripted HTTP replies on a loopback port, with one accepting thread and one thread per
 * connection. A connection thread reads a request head, stores it under the mutex, asks the
 * callback for the reply and writes its pieces with their pauses, then closes, so a connection
 * carries one request. The stopping flag ends the accept loop and cuts pauses short, and the
 * destructor relies on that to join the threads before it closes the listening socket.
 */
#include "raw_http_server.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "base/ascii.hpp"

namespace qm::test {

// Headers are passed without their line ends, which are added here. The body "model bytes" gives
// Content-Length: 11.
RawReply simple_reply(int status, const std::string& reason, const std::string& body,
                      const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& h : headers)
    head += h + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return RawReply{head, {{std::chrono::milliseconds(0), body}}, {}};
}

RawHttpServer::RawHttpServer(std::function<RawReply(const std::string&)> answer)
    : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  // The port was left at 0, so the system picked a free one, and it has to be read back for url().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd pfd{listen_fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stopping_ even when no client connects.
      if (::poll(&pfd, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  // The acceptor goes first, so that no connection thread can be added after the swap below.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined without the lock, because serve() takes it to store a request and
    // would otherwise block the join for good.
    connections.swap(connections_);
  }
  for (auto& t : connections)
    t.join();
  ::close(listen_fd_);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  // Keeps the last header's line end and drops the blank line, along with body bytes that came in
  // the same read.
  head.resize(head.find("\r\n\r\n") + 2);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  // The callback runs outside the lock on this connection's thread, so calls for several
  // connections can overlap.
  RawReply reply = answer_(head);
  auto send_all = [&](const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // One send may take only part of the data. MSG_NOSIGNAL turns a client that has left into an
      // error instead of a SIGPIPE that would end the test program.
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  };
  auto pause = [&](std::chrono::milliseconds ms) {
    // Sleeps in steps so that a stopping server does not wait out a long silence.
    auto until = std::chrono::steady_clock::now() + ms;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  if (send_all(reply.head)) {
    for (const auto& [wait, piece] : reply.pieces) {
      pause(wait);
      if (!send_all(piece)) break;
    }
    pause(reply.linger);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::string request_header(const std::string& head, const std::string& name) {
  const std::string lhead = ascii::to_lower(head);
  // The leading line end ties the name to the start of a header line, so "length" does not match
  // inside "Content-Length".
  const std::string key = "\r\n" + ascii::to_lower(name) + ":";
  auto at = lhead.find(key);
  if (at == std::string::npos) return "";
  auto start = at + key.size();
  // The position was found in the lower-case copy but is used on the original, so the value keeps
  // its case.
  auto end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  while (!value.empty() && value.front() == ' ')
    value.erase(0, 1);
  return value;
}

}  // namespace qm::test
