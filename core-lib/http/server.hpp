#pragma once
// The daemon's HTTP server: a route table served on 127.0.0.1 only, every
// request passing the loopback Host and cross-site checks first.
//
// Connections are event driven: a few threads run every socket, so an idle,
// slow or streaming connection holds no thread, only a little memory. A route
// handler runs on one of these threads; it hands long work to the task pool.
// Requests are parsed strictly and refused early: a head must arrive whole
// within its deadline and within the limits below, a body within its route's
// limit. Pipelined requests are answered in order. The HTTP library stays
// inside the server's own files: the connection (connection.hpp), the
// streamed body's channel (stream_channel.hpp) and the head scanner
// (head_scan.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/request_guard.hpp"
#include "http/router.hpp"

namespace qm::http {

/// What a request head may hold before it is refused.
struct HeadLimits {
  /// The request line ("GET /path HTTP/1.1"); longer: 414.
  std::size_t request_line_bytes = 8 * 1024;
  /// Header fields; more: 431.
  std::size_t header_count = 100;
  /// The whole head, request line and fields; larger: 431.
  std::size_t head_bytes = 32 * 1024;
};

struct ServerOptions {
  /// 0 asks the system for a port; the bound one is `Server::port`.
  std::uint16_t port = 0;
  /// Origins besides the daemon's own whose pages may call it.
  std::vector<std::string> desktop_origins = http::default_desktop_origins();
  /// Threads that run the connections and the route handlers.
  std::size_t io_threads = 8;
  /// How long a connection may wait for the first byte of its next request.
  std::chrono::milliseconds idle_timeout{5'000};
  /// How long a whole request head may take from its first byte (408 after).
  std::chrono::milliseconds head_timeout{10'000};
  /// How long a whole request body may take (408 after); a body streamed to
  /// a file may take this long between two pieces.
  std::chrono::milliseconds body_timeout{60'000};
  /// How long a client may take to accept a whole answer; streamed bodies
  /// drop old chunks instead.
  std::chrono::milliseconds write_timeout{30'000};
  HeadLimits limits;
  /// Bytes of a streamed body held for a client that does not read.
  std::size_t stream_backlog_bytes = 64 * 1024;
};

class Server {
 public:
  /// Binds 127.0.0.1 at the port and serves the router on threads of its own.
  /// Fails with the binding error ("could not bind 127.0.0.1:{port}").
  static Result<std::unique_ptr<Server>> start(http::Router router, ServerOptions options);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();  // stops

  std::uint16_t port() const;

  /// Stops accepting, closes every connection (ending streamed bodies) and
  /// waits for the handlers in flight. Safe to call more than once.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::http
