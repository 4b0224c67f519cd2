#include "daemon/http_server.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <httplib.h>

#include "base/log.hpp"

namespace qm::http_server {

using http::ChunkSink;
using http::Refusal;
using http::Request;
using http::Response;
using router::Router;

namespace {

constexpr std::string_view kBodyTooLong =
    "Failed to buffer the request body: length limit exceeded";

// A pass over the few headers of a request, comparing lengths first, costs
// less than the library's ordered lookup, which builds a string for the name
// and folds case through the locale; both find the first of equal names.
std::optional<std::string_view> find_header(const httplib::Headers& headers,
                                            std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && request_guard::iequals_ascii(key, name))
      return std::string_view(value);
  }
  return std::nullopt;
}

bool has_body(const httplib::Request& req) {
  if (find_header(req.headers, "Transfer-Encoding")) return true;
  auto len = find_header(req.headers, "Content-Length");
  return len && *len != "0";
}

std::optional<std::size_t> content_length(const httplib::Request& req) {
  auto len = find_header(req.headers, "Content-Length");
  if (!len) return std::nullopt;
  std::size_t n = 0;
  for (char c : *len) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::string_view query_of(const httplib::Request& req) {
  std::string_view target = req.target;
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

class DataSinkAdapter final : public ChunkSink {
 public:
  explicit DataSinkAdapter(httplib::DataSink& sink) : sink_(sink) {}
  bool write(std::string_view chunk) override { return sink_.write(chunk.data(), chunk.size()); }

 private:
  httplib::DataSink& sink_;
};

// The stop token is taken only for a streamed body: copying one touches a
// count that every serving thread shares.
void write_response(Response&& from, httplib::Response& to, const std::stop_source& stop_source) {
  to.status = from.status;
  for (auto& [name, value] : from.headers)
    to.set_header(name, value);
  if (from.stream) {
    auto step = std::move(from.stream);
    auto stop = stop_source.get_token();
    to.set_chunked_content_provider(
        from.content_type, [step = std::move(step), stop](std::size_t, httplib::DataSink& sink) {
          DataSinkAdapter adapter(sink);
          if (!step(adapter, stop)) sink.done();
          return true;
        });
  } else if (!from.body.empty() || !from.content_type.empty()) {
    to.set_content(std::move(from.body), from.content_type.c_str());
  }
}

}  // namespace

struct HttpServer::Impl {
  httplib::Server svr;
  Router router;
  request_guard::GuardSettings guard;
  std::stop_source stop_source;
  std::thread thread;
  std::uint16_t port = 0;
  std::once_flag stopped;
  std::atomic<bool> listen_ended{false};

  explicit Impl(Router r) : router(std::move(r)) {}

  Request view(const httplib::Request& req) const {
    Request out;
    out.method = http::parse_method(req.method);
    out.path = req.path;
    out.query = query_of(req);
    out.header = [&req](std::string_view name) { return find_header(req.headers, name); };
    return out;
  }

  /// Security checks, then the route; none when the request goes on to have
  /// its body read (the library reads it, then calls `serve_with_body`).
  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res) {
    auto request = view(req);
    if (auto refusal = request_guard::check(guard, request.header)) {
      write_response(Response::from(*refusal), res, stop_source);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (has_body(req)) {
      auto found = router.find(request.method, request.path);
      if (!found) {
        found.error().headers.emplace_back("Connection", "close");
        write_response(std::move(found.error()), res, stop_source);
        return httplib::Server::HandlerResponse::Handled;
      }
      auto len = content_length(req);
      if (len && *len > found->body_limit) {
        auto r = Response::text(std::string(kBodyTooLong), 413);
        r.headers.emplace_back("Connection", "close");
        write_response(std::move(r), res, stop_source);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }
    write_response(router.dispatch(request), res, stop_source);
    return httplib::Server::HandlerResponse::Handled;
  }

  /// A request with a body that the library has already read (GET, DELETE).
  void serve_read_body(const httplib::Request& req, httplib::Response& res) {
    auto request = view(req);
    request.read_body_upto = [&req](std::size_t limit) -> std::expected<std::string, Refusal> {
      if (req.body.size() > limit) return std::unexpected(Refusal{413, std::string(kBodyTooLong)});
      return req.body;
    };
    write_response(router.dispatch(request), res, stop_source);
  }

  /// A request whose body the handler reads as it needs, within its limit.
  void serve_with_reader(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    auto request = view(req);
    bool consumed = false;
    bool cut_short = false;
    request.read_body_upto = [&](std::size_t limit) -> std::expected<std::string, Refusal> {
      if (consumed) return std::string();
      consumed = true;
      std::string body;
      reader([&](const char* data, std::size_t n) {
        if (body.size() + n > limit) {
          cut_short = true;
          return false;
        }
        body.append(data, n);
        return true;
      });
      if (cut_short) return std::unexpected(Refusal{413, std::string(kBodyTooLong)});
      return body;
    };
    auto response = router.dispatch(request);
    // A body the handler did not read (or read only in part) would be taken
    // for the next request on this connection.
    if (!consumed || cut_short) response.headers.emplace_back("Connection", "close");
    write_response(std::move(response), res, stop_source);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  stop();
}

std::uint16_t HttpServer::port() const {
  return impl_->port;
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(Router router, ServerOptions options) {
  // A client that goes away mid-answer must end that answer, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto impl = std::make_unique<Impl>(std::move(router));
  auto& svr = impl->svr;
  Impl* self = impl.get();
  const auto threads = options.worker_threads;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  svr.set_keep_alive_timeout(options.keep_alive_timeout.count());
  svr.set_keep_alive_max_count(options.keep_alive_max_requests);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // daemon share a port that is already taken instead of failing to bind.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Head and body go out in separate writes; without this each answer waits
  // for the client's delayed acknowledgement.
  svr.set_tcp_nodelay(true);
  svr.set_payload_max_length(impl->router.max_body_limit());
  svr.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    return self->pre_route(req, res);
  });
  // Only requests with a body get past the pre-routing step; these catch-alls
  // hand them to the same router.
  auto plain = [self](const httplib::Request& req, httplib::Response& res) {
    self->serve_read_body(req, res);
  };
  auto with_reader = [self](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    self->serve_with_reader(req, res, reader);
  };
  svr.Get(".*", plain);
  svr.Options(".*", plain);
  svr.Delete(".*", with_reader);
  svr.Post(".*", with_reader);
  svr.Put(".*", with_reader);
  svr.Patch(".*", with_reader);

  constexpr const char* kHost = "127.0.0.1";
  errno = 0;
  int bound = options.port == 0 ? svr.bind_to_any_port(kHost)
                                : (svr.bind_to_port(kHost, options.port) ? options.port : -1);
  if (bound <= 0) {
    int err = errno;
    auto message = fmt::format("could not bind {}:{}", kHost, options.port);
    if (err != 0) return fail(Error::from_errno(std::move(message), err));
    return fail(std::move(message));
  }
  impl->port = static_cast<std::uint16_t>(bound);
  impl->guard = {impl->port, std::move(options.desktop_origins)};

  impl->thread = std::thread([self] {
    if (!self->svr.listen_after_bind() && !self->stop_source.stop_requested())
      log::get("server")->error(
          "Daemon HTTP server error: the listener stopped accepting connections");
    self->listen_ended = true;
  });
  // stop() is only heard once the listener runs.
  while (!svr.is_running() && !impl->listen_ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::stop() {
  if (!impl_) return;
  std::call_once(impl_->stopped, [this] {
    impl_->stop_source.request_stop();
    impl_->svr.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
  });
}

}  // namespace qm::http_server
