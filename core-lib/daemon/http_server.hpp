#pragma once
// The daemon's HTTP server: a route table served on 127.0.0.1 only, every
// request passing the loopback Host and cross-site checks first. The HTTP
// library stays inside http_server.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "daemon/request_guard.hpp"
#include "daemon/router.hpp"

namespace qm::http_server {

struct ServerOptions {
  /// 0 asks the system for a port; the bound one is `HttpServer::port`.
  std::uint16_t port = 0;
  /// Origins besides the daemon's own whose pages may call it.
  std::vector<std::string> desktop_origins = request_guard::default_desktop_origins();
  /// Connections served at once (a progress subscriber holds one).
  std::size_t worker_threads = 64;
  /// How long an idle keep-alive connection is held; stopping waits for it.
  std::chrono::seconds keep_alive_timeout{1};
  std::size_t keep_alive_max_requests = 1000;
};

class HttpServer {
 public:
  /// Binds 127.0.0.1 at the port and serves the router on threads of its own.
  /// Fails with the binding error ("could not bind 127.0.0.1:{port}").
  static Result<std::unique_ptr<HttpServer>> start(router::Router router, ServerOptions options);

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();  // stops

  std::uint16_t port() const;

  /// Stops accepting, ends streamed bodies, and waits for the connections in
  /// flight to finish. Safe to call more than once.
  void stop();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::http_server
