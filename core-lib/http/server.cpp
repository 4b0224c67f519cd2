#include "http/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "base/log.hpp"
#include "http/connection.hpp"

namespace qm::http {
namespace {

/// While the descriptors run out, accepting pauses this long between tries.
constexpr std::chrono::milliseconds kAcceptPause{100};

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("http_server");
  return instance;
}

/// Raises the soft limit of open descriptors to the hard one: every client
/// connection holds one, and the usual soft limit of 1024 is soon reached.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool out_of_descriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

void ServerCore::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      if (out_of_descriptors(ec)) {
        logger()->warn("Daemon HTTP server: cannot accept a connection ({}); retrying shortly",
                       ec.message());
        accept_pause.expires_after(kAcceptPause);
        accept_pause.async_wait([this](error_code wait_ec) {
          if (!wait_ec && !stopping) accept();
        });
        return;
      }
      accept();
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);  // reads take what is there, never wait
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    {
      std::lock_guard lock(connections_mutex);
      connection->set_registration(connections.insert(connections.end(), connection));
    }
    asio::dispatch(connection->executor(), [connection] { connection->start(); });
    accept();
  });
}

void ServerCore::run_thread() {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logger()->error("Daemon HTTP server: {}", e.what());
    }
  }
}

struct Server::Impl : ServerCore {
  using ServerCore::ServerCore;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  stop();
}

std::uint16_t Server::port() const {
  return impl_->port;
}

Result<std::unique_ptr<Server>> Server::start(Router router, ServerOptions options) {
  // A client that goes away mid-answer must end that answer, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  const auto requested = options.port;
  auto impl = std::make_unique<Impl>(std::move(router), std::move(options));
  constexpr const char* kHost = "127.0.0.1";
  auto bind_error = [&](const error_code& ec) {
    return fail(
        Error::from_errno(fmt::format("could not bind {}:{}", kHost, requested), ec.value()));
  };
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4(kHost), requested);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return bind_error(ec);
  // Not SO_REUSEPORT: a second daemon must fail to bind a port already taken.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return bind_error(ec);
  // Bursts of connections wait in the kernel's queue instead of being refused.
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return bind_error(ec);
  impl->port = acceptor.local_endpoint().port();
  impl->guard = {impl->port, impl->options.desktop_origins};

  impl->accept();
  const auto threads = std::max<std::size_t>(1, impl->options.io_threads);
  for (std::size_t i = 0; i < threads; ++i)
    impl->threads.emplace_back([self = impl.get()] { self->run_thread(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
  if (!impl_) return;
  std::call_once(impl_->stopped, [this] {
    auto& impl = *impl_;
    impl.stopping = true;
    {
      std::lock_guard lock(impl.answer_gate->mutex);
      impl.answer_gate->open = false;
    }
    asio::post(impl.acceptor.get_executor(), [&impl] {
      error_code ignored;
      impl.acceptor.close(ignored);
      impl.accept_pause.cancel();
    });
    // Taken out under the lock and used after it: the last reference to a
    // connection may go here, and its destructor takes the lock.
    auto live_connections = [&impl] {
      std::vector<std::shared_ptr<Connection>> out;
      std::lock_guard lock(impl.connections_mutex);
      for (auto& weak : impl.connections) {
        if (auto connection = weak.lock()) out.push_back(std::move(connection));
      }
      return out;
    };
    auto each_connection = [&](auto&& fn) {
      for (const auto& connection : live_connections())
        fn(connection);
    };
    each_connection([](const std::shared_ptr<Connection>& c) {
      asio::post(c->executor(), [c] { c->close(); });
    });
    // The threads end once nothing is left to do; a handler that does not
    // return in time is not waited for beyond its own end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!impl.io.stopped() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    impl.io.stop();
    for (auto& thread : impl.threads)
      thread.join();
    each_connection([](const std::shared_ptr<Connection>& c) { c->close_stream(); });
  });
}

}  // namespace qm::http
