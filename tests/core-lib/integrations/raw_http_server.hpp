#pragma once
// A local HTTP server for client tests that writes exactly the bytes a case
// asks for: any status and headers, a body in timed pieces, silence, and an
// early close, which a real server library would not let a test do.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

struct RawReply {
  /// Everything up to the body: status line and headers, each ending "\r\n",
  /// and the blank line.
  std::string head;
  /// The body in pieces written one after another, each after its pause.
  std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
  /// Silence after the last piece before the connection closes.
  std::chrono::milliseconds linger{0};
};

/// A reply with a status line, headers and a whole body with its length.
RawReply simple_reply(int status, const std::string& reason, const std::string& body,
                      const std::vector<std::string>& headers = {});

class RawHttpServer {
 public:
  /// Calls `answer` with each request's head (request line and headers).
  explicit RawHttpServer(std::function<RawReply(const std::string& request_head)> answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  /// The request heads received so far.
  std::vector<std::string> requests();

 private:
  void serve(int fd);
  std::function<RawReply(const std::string&)> answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
};

/// The value of a request header (case-insensitive name), or "".
std::string request_header(const std::string& head, const std::string& name);

}  // namespace qm::test
