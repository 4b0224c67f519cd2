#include "http/server.hpp"

#include <sys/resource.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/log.hpp"

namespace qm::http {

using http::Method;
using http::Refusal;
using http::Request;
using http::Response;
using http::StreamSink;
using http::Router;

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kBodyTooLong =
    "Failed to buffer the request body: length limit exceeded";

/// Bytes asked of the socket at a time; a head may grow the buffer further.
constexpr std::size_t kReadChunk = 4 * 1024;
/// After refusing a request the server still reads (and drops) what the
/// client sends for a moment, so that the client sees the answer instead of
/// a reset; never longer than this nor more than this many bytes.
constexpr std::chrono::milliseconds kLingerTime{1'000};
constexpr std::size_t kLingerBytes = 1024 * 1024;
/// While the descriptors run out, accepting pauses this long between tries.
constexpr std::chrono::milliseconds kAcceptPause{100};
/// A file body is handed to the socket at most this much at a time; between
/// pieces the thread serves other connections.
constexpr std::size_t kFilePiece = 1024 * 1024;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("server");
  return instance;
}

/// The bytes read from a connection and not yet consumed.
class ReadBuffer {
 public:
  std::string_view view() const { return {data_.get() + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  std::size_t size() const { return end_ - begin_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  void clear() { begin_ = end_ = 0; }
  bool allocated() const { return capacity_ > 0; }
  void release() {
    clear();
    data_.reset();
    capacity_ = 0;
  }
  /// Room for at least `want` more bytes, keeping what is held at the front.
  asio::mutable_buffer space(std::size_t want = kReadChunk) {
    if (begin_ > 0 && capacity_ - end_ < want) {
      std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (capacity_ - end_ < want) {
      auto bigger = std::max(capacity_ * 2, end_ + want);
      auto fresh = std::make_unique<char[]>(bigger);
      if (end_ > 0) std::memcpy(fresh.get(), data_.get(), end_);
      data_ = std::move(fresh);
      capacity_ = bigger;
    }
    return asio::buffer(data_.get() + end_, capacity_ - end_);
  }
  void commit(std::size_t n) { end_ += n; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
};

/// A refusal of a request that never reached its route.
struct HeadRefusal {
  int status;
  std::string_view text;
};

/// Follows a request head as its bytes arrive, so that an oversized or
/// malformed head is refused as soon as that shows, not once it is whole.
/// Checks what the HTTP library's own parser lets through or sees only late:
/// lines ending in CRLF only, no folded fields, and the size limits.
class HeadScan {
 public:
  enum class State { Incomplete, Complete, Refused };

  State advance(std::string_view data, const HeadLimits& limits) {
    for (; scanned_ < data.size(); ++scanned_) {
      char c = data[scanned_];
      if (c == '\r') {
        if (scanned_ + 1 == data.size()) break;  // the next byte decides
        if (data[scanned_ + 1] != '\n') return refuse(400, "Bad Request: bare CR in the head");
        continue;
      }
      if (c == '\0') return refuse(400, "Bad Request: NUL in the head");
      if (c != '\n') continue;
      if (scanned_ == line_start_ || data[scanned_ - 1] != '\r')
        return refuse(400, "Bad Request: a head line must end in CRLF");
      if (scanned_ + 1 > limits.head_bytes) return refuse(431, "Request Header Fields Too Large");
      std::string_view line = data.substr(line_start_, scanned_ - 1 - line_start_);
      line_start_ = scanned_ + 1;
      if (!request_line_done_) {
        if (line.size() > limits.request_line_bytes) return refuse(414, "URI Too Long");
        if (line.empty()) return refuse(400, "Bad Request: empty request line");
        request_line_done_ = true;
        continue;
      }
      if (line.empty()) {
        end_ = scanned_ + 1;
        return State::Complete;
      }
      if (line.front() == ' ' || line.front() == '\t')
        return refuse(400, "Bad Request: folded header field");
      if (++fields_ > limits.header_count) return refuse(431, "Request Header Fields Too Large");
    }
    if (!request_line_done_ && data.size() - line_start_ > limits.request_line_bytes + 1)
      return refuse(414, "URI Too Long");
    if (data.size() > limits.head_bytes) return refuse(431, "Request Header Fields Too Large");
    return State::Incomplete;
  }

  /// The head's length once complete.
  std::size_t end() const { return end_; }
  const HeadRefusal& refusal() const { return refusal_; }

 private:
  State refuse(int status, std::string_view text) {
    refusal_ = {status, text};
    return State::Refused;
  }

  std::size_t scanned_ = 0, line_start_ = 0, end_ = 0, fields_ = 0;
  bool request_line_done_ = false;
  HeadRefusal refusal_{0, {}};
};

std::string_view text_of(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

bool iequals(std::string_view a, std::string_view b) {
  return http::iequals_ascii(a, b);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Percent-decodes a path; a "%" not followed by two hex digits stays as is.
std::string decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_digit(path[i + 1]), lo = hex_digit(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

std::string_view reason_phrase(int status) {
  auto text = beast_http::obsolete_reason(static_cast<beast_http::status>(status));
  return text == "<unknown-status>" ? std::string_view("Unknown") : std::string_view(text);
}

bool has_no_body(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

enum class Framing { Length, Chunked, UntilClose };

/// The head of an answer: the route's own headers, then the type, the framing
/// and whether the connection closes.
std::string head_text(const Response& r, Framing framing, std::size_t length, bool close) {
  std::string out;
  out.reserve(128 + r.body.size() / 1024);
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  out += reason_phrase(r.status);
  out += "\r\n";
  for (const auto& [name, value] : r.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!r.content_type.empty()) {
    out += "Content-Type: ";
    out += r.content_type;
    out += "\r\n";
  }
  if (framing == Framing::Chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (framing == Framing::Length && !has_no_body(r.status)) {
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

/// A streamed body's queue between its producer (any thread) and the
/// connection that writes it.
class StreamChannel final : public StreamSink {
 public:
  StreamChannel(bool chunked, std::size_t backlog, std::function<void()> wake)
      : chunked_(chunked), backlog_(backlog), wake_(std::move(wake)) {}

  bool push(std::string chunk) override {
    if (chunk.empty()) return is_open();  // an empty chunk would end the body
    std::lock_guard lock(mutex_);
    if (!open_ || finishing_) return false;
    if (chunked_) {
      auto framed = fmt::format("{:x}\r\n", chunk.size());
      framed += chunk;
      framed += "\r\n";
      chunk = std::move(framed);
    }
    bytes_ += chunk.size();
    queue_.push_back(std::move(chunk));
    // A client that does not read loses the oldest chunks, never the newest.
    while (bytes_ > backlog_ && queue_.size() > 1) {
      bytes_ -= queue_.front().size();
      queue_.pop_front();
    }
    wake_locked();
    return true;
  }

  void finish() override {
    std::lock_guard lock(mutex_);
    if (!open_ || finishing_) return;
    finishing_ = true;
    wake_locked();
  }

  bool is_open() const override {
    std::lock_guard lock(mutex_);
    return open_ && !finishing_;
  }

  /// The connection's side: what is queued, and whether the body ends after it.
  std::deque<std::string> take(bool& ends) {
    std::lock_guard lock(mutex_);
    woken_ = false;
    ends = finishing_;
    bytes_ = 0;
    auto out = std::move(queue_);
    queue_.clear();
    if (ends && chunked_ && !final_chunk_taken_) {
      out.emplace_back("0\r\n\r\n");
      final_chunk_taken_ = true;
    }
    return out;
  }

  /// The connection is gone: pushes fail from now on and nothing wakes it.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    wake_ = nullptr;
    queue_.clear();
    bytes_ = 0;
  }

 private:
  void wake_locked() {
    if (woken_ || !wake_) return;
    woken_ = true;
    wake_();
  }

  const bool chunked_;
  const std::size_t backlog_;
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  std::deque<std::string> queue_;
  std::size_t bytes_ = 0;
  bool open_ = true, finishing_ = false, woken_ = false, final_chunk_taken_ = false;
};

class Connection;

/// Whether deferred answers may still reach the server's threads: closed
/// when the server stops, so that work finishing later posts nothing to a
/// context that is going away.
struct AnswerGate {
  std::mutex mutex;
  bool open = true;
};

/// What every connection of a server shares.
struct ServerCore {
  Router router;
  ServerOptions options;
  http::GuardSettings guard;
  std::uint16_t port = 0;

  std::mutex connections_mutex;
  std::list<std::weak_ptr<Connection>> connections;
  std::atomic<bool> stopping{false};
  std::once_flag stopped;
  std::shared_ptr<AnswerGate> answer_gate = std::make_shared<AnswerGate>();

  // Declared after everything a connection uses: destroying the context
  // destroys the connections its pending operations still hold.
  asio::io_context io;
  // Accepting, pausing and closing the listener happen on one strand.
  tcp::acceptor acceptor{asio::make_strand(io)};
  asio::steady_timer accept_pause{acceptor.get_executor()};
  std::vector<std::thread> threads;

  ServerCore(Router r, ServerOptions o) : router(std::move(r)), options(std::move(o)) {}

  void accept();
  void run_thread();
};

/// One client connection. Everything it does runs on its own strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  ~Connection() {
    if (stream_) stream_->close();
    std::lock_guard lock(server_.connections_mutex);
    server_.connections.erase(registered_);
  }

  void set_registration(std::list<std::weak_ptr<Connection>>::iterator it) { registered_ = it; }
  asio::any_io_executor executor() { return socket_.get_executor(); }

  void start() {
    phase_ = Phase::Idle;
    arm(server_.options.idle_timeout);
    read();
  }

  /// Closes the socket now; pending operations end with an error.
  void close() {
    if (closed_) return;
    closed_ = true;
    phase_ = Phase::Closed;
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (stream_) stream_->close();
  }

  /// From any thread once the server's threads have ended: a producer may
  /// still hold the stream, which must no longer wake this connection, and a
  /// deferred answer that never came no longer keeps it alive.
  void close_stream() {
    if (stream_) stream_->close();
    awaiting_self_.reset();
  }

  /// A deferred answer, on this connection's strand.
  void on_answer(Response response) {
    auto keep = std::move(awaiting_self_);
    if (closed_ || phase_ != Phase::Waiting) return;
    if (response.later) {
      logger()->error("{} {}: a deferred answer deferred again", http::method_name(method_), path_);
      response = Response::text("Internal Server Error", 500);
    }
    respond(std::move(response));
  }

 private:
  enum class Phase { Idle, Head, Body, Waiting, Writing, Streaming, Lingering, Closed };

  // ---- reading -------------------------------------------------------------

  // A connection that has sent nothing yet holds no buffer: it waits for the
  // socket to be readable first, then reads what is there. Once it has a
  // buffer (kept while the connection lives), reads go straight to it.
  void read() {
    if (reading_ || closed_) return;
    reading_ = true;
    if (in_.allocated()) {
      socket_.async_read_some(
          in_.space(),
          [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
      return;
    }
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) {
        self->on_read(ec, 0);
        return;
      }
      std::size_t n = self->socket_.read_some(self->in_.space(), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        self->reading_ = false;
        self->read();
        return;
      }
      if (!ec && n == 0) ec = asio::error::eof;
      self->on_read(ec, n);
    });
  }

  void on_read(error_code ec, std::size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec) {
      // A deadline's answer cancelled this read; its write finishes the job.
      if (ec == asio::error::operation_aborted && phase_ == Phase::Writing) return;
      close();
      return;
    }
    in_.commit(n);
    switch (phase_) {
      case Phase::Streaming:
        // A client that sent more after subscribing is not answered; its
        // bytes are dropped, and the read notices when it goes away.
        in_.clear();
        read();
        return;
      case Phase::Lingering:
        lingered_ += n;
        in_.clear();
        if (lingered_ > kLingerBytes) {
          close();
          return;
        }
        read();
        return;
      case Phase::Writing:
        return;  // kept for the next request
      default:
        on_bytes();
    }
  }

  /// Moves the request in hand forward with the bytes buffered so far.
  void on_bytes() {
    if (phase_ == Phase::Idle || phase_ == Phase::Head) {
      if (!take_head()) return;
    }
    if (phase_ == Phase::Body) take_body();
  }

  /// Answers true when the head is taken and a body is to be read; otherwise
  /// it reads more, answers or refuses.
  bool take_head() {
    if (in_.empty()) {
      read();
      return false;
    }
    if (phase_ == Phase::Idle) {
      // An empty line before a request (some clients end a body with one)
      // is skipped, not taken for a request line.
      while (in_.view().starts_with("\r\n"))
        in_.consume(2);
      if (in_.empty() || in_.view() == "\r") {
        read();
        return false;
      }
      phase_ = Phase::Head;
      method_ = Method::Get;
      arm(server_.options.head_timeout);
    }
    switch (scan_.advance(in_.view(), server_.options.limits)) {
      case HeadScan::State::Incomplete:
        read();
        return false;
      case HeadScan::State::Refused:
        refuse(scan_.refusal().status, std::string(scan_.refusal().text));
        return false;
      case HeadScan::State::Complete:
        break;
    }
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.limits.head_bytes + 2));
    // Bodies are limited per route once the route is known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->eager(true);
    error_code ec;
    parser_->put(asio::buffer(in_.view().data(), scan_.end()), ec);
    if (!ec && !parser_->is_header_done()) ec = beast_http::error::partial_message;
    in_.consume(scan_.end());
    scan_ = HeadScan();
    if (ec) {
      refuse(400, "Bad Request: " + ec.message());
      return false;
    }
    return on_head();
  }

  /// Framing rules the library leaves to the server, then the security
  /// checks and the route; answers true when a body follows.
  bool on_head() {
    const auto& req = parser_->get();
    const bool http10 = req.version() < 11;
    keep_alive_ = !http10 && req.keep_alive();
    if (req.count(beast_http::field::host) > 1) {
      refuse(400, "Bad Request: more than one Host header");
      return false;
    }
    if (auto n = req.count(beast_http::field::content_length); n > 0) {
      if (n > 1 || !all_digits(text_of(req[beast_http::field::content_length]))) {
        refuse(400, "Bad Request: bad Content-Length");
        return false;
      }
    }
    if (auto n = req.count(beast_http::field::transfer_encoding); n > 0) {
      if (n > 1 || http10 ||
          !iequals(text_of(req[beast_http::field::transfer_encoding]), "chunked")) {
        refuse(400, "Bad Request: unsupported Transfer-Encoding");
        return false;
      }
    }

    method_ = http::parse_method(text_of(req.method_string()));
    std::string_view target = text_of(req.target());
    target_ = target;
    auto q = target.find('?');
    path_ = decode_path(target.substr(0, q));
    query_ = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    if (auto refusal = http::check_request(server_.guard, header_lookup())) {
      if (has_body()) keep_alive_ = false;
      respond(Response::from(*refusal));
      return false;
    }
    if (!has_body()) {
      dispatch(false);
      return false;
    }
    auto found = server_.router.find(method_, path_);
    if (!found) {
      keep_alive_ = false;
      respond(std::move(found.error()));
      return false;
    }
    body_limit_ = found->body_limit;
    if (auto len = parser_->content_length(); len && *len > body_limit_) {
      keep_alive_ = false;
      respond(Response::text(std::string(kBodyTooLong), 413));
      return false;
    }
    // The handler sees the whole body at most up to its limit; one byte more
    // shows that it was longer.
    parser_->body_limit(body_limit_ + 1);
    phase_ = Phase::Body;
    arm(server_.options.body_timeout);
    if (!http10 && iequals(text_of(req[beast_http::field::expect]), "100-continue")) {
      write_interim("HTTP/1.1 100 Continue\r\n\r\n");
      return false;
    }
    return true;
  }

  bool has_body() const {
    if (parser_->chunked()) return true;
    auto len = parser_->content_length();
    return len && *len != 0;
  }

  void take_body() {
    while (!parser_->is_done()) {
      if (in_.empty()) {
        read();
        return;
      }
      error_code ec;
      auto used = parser_->put(asio::buffer(in_.view().data(), in_.size()), ec);
      in_.consume(used);
      if (ec == beast_http::error::need_more) {
        // A chunk line longer than a head could be is not one.
        if (in_.size() > server_.options.limits.head_bytes) {
          refuse(400, "Bad Request: bad chunk");
          return;
        }
        read();
        return;
      }
      if (ec == beast_http::error::body_limit) {
        body_too_long_ = true;
        keep_alive_ = false;
        break;
      }
      if (ec) {
        refuse(400, "Bad Request: " + ec.message());
        return;
      }
    }
    dispatch(true);
  }

  // ---- answering -------------------------------------------------------------

  std::function<std::optional<std::string_view>(std::string_view)> header_lookup() const {
    const auto* fields = &parser_->get();
    return [fields](std::string_view name) -> std::optional<std::string_view> {
      auto it = fields->find(boost::beast::string_view(name.data(), name.size()));
      if (it == fields->end()) return std::nullopt;
      return text_of(it->value());
    };
  }

  void dispatch(bool with_body) {
    disarm();
    Request request;
    request.method = method_;
    request.path = path_;
    request.target = target_;
    request.query = query_;
    request.header = header_lookup();
    if (with_body) {
      request.read_body_upto = [this](std::size_t limit) -> std::expected<std::string, Refusal> {
        auto& body = parser_->get().body();
        if (body_too_long_ || body.size() > limit)
          return std::unexpected(Refusal{413, std::string(kBodyTooLong)});
        return body;
      };
    }
    Response response;
    try {
      response = server_.router.dispatch(request);
    } catch (const std::exception& e) {
      logger()->error("{} {}: the handler failed: {}", http::method_name(method_), path_, e.what());
      response = Response::text("Internal Server Error", 500);
    }
    respond(std::move(response));
  }

  void refuse(int status, std::string text) {
    keep_alive_ = false;
    respond(Response::text(std::move(text), status));
  }

  void respond(Response response) {
    if (response.later) {
      await_answer(std::move(response.later));
      return;
    }
    const bool head_only = method_ == Method::Head;
    const bool http10 = parser_ && parser_->is_header_done() && parser_->get().version() < 11;
    if (response.stream && !head_only) {
      start_stream(std::move(response), http10);
      return;
    }
    bool close = !keep_alive_ || server_.stopping;
    const std::size_t length = response.file ? response.file->size() : response.body.size();
    std::string head =
        head_text(response, response.stream ? Framing::Chunked : Framing::Length, length, close);
    out_.clear();
    out_.push_back(std::move(head));
    if (!head_only && !has_no_body(response.status)) {
      if (response.file) {
        file_ = std::move(response.file);
        file_sent_ = 0;
      } else if (!response.body.empty()) {
        out_.push_back(std::move(response.body));
      }
    }
    close_after_write_ = close;
    write_out();
  }

  // ---- deferred answers ------------------------------------------------------

  /// The answer of a deferred route: delivered once from any thread, posted
  /// to the connection's strand while the server still runs. Dropped without
  /// an answer, it answers 500 itself.
  class PendingAnswer {
   public:
    PendingAnswer(std::weak_ptr<Connection> connection, std::shared_ptr<AnswerGate> gate)
        : connection_(std::move(connection)), gate_(std::move(gate)) {}
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() {
      if (!delivered_.load()) deliver(Response::text("Internal Server Error", 500));
    }

    void deliver(Response response) {
      if (delivered_.exchange(true)) return;
      // Nothing of the server's is touched once it stops: the executor
      // belongs to a context that is going away.
      std::lock_guard lock(gate_->mutex);
      if (!gate_->open) return;
      auto connection = connection_.lock();  // kept alive by its wait until the gate closes
      if (!connection) return;
      asio::post(connection->executor(),
                 [weak = connection_, response = std::move(response)]() mutable {
                   if (auto self = weak.lock()) self->on_answer(std::move(response));
                 });
    }

   private:
    std::weak_ptr<Connection> connection_;
    std::shared_ptr<AnswerGate> gate_;
    std::atomic<bool> delivered_{false};
  };

  /// Waits for a deferred answer without holding a thread: no read, no
  /// deadline (the work bounds itself); the connection keeps itself alive
  /// until the answer comes or the server stops.
  void await_answer(http::DeferredStart start) {
    phase_ = Phase::Waiting;
    disarm();
    awaiting_self_ = shared_from_this();
    auto pending = std::make_shared<PendingAnswer>(weak_from_this(), server_.answer_gate);
    try {
      start([pending](Response response) { pending->deliver(std::move(response)); });
    } catch (const std::exception& e) {
      logger()->error("{} {}: the handler failed: {}", http::method_name(method_), path_, e.what());
      pending->deliver(Response::text("Internal Server Error", 500));
    }
  }

  // ---- file bodies -----------------------------------------------------------

  /// Hands the next piece of the file to the socket, then waits until the
  /// socket can take more; a client that takes nothing for the write
  /// deadline is dropped.
  void pump_file() {
    if (closed_) return;
    const std::uint64_t size = file_->size();
    if (file_sent_ < size) {
      off_t offset = static_cast<off_t>(file_sent_);
      const auto piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - file_sent_, kFilePiece));
      ssize_t n = ::sendfile(socket_.native_handle(), file_->descriptor(), &offset, piece);
      if (n > 0) {
        file_sent_ += static_cast<std::uint64_t>(n);
        arm(server_.options.write_timeout);
      } else if (n == 0) {
        // The file shrank after its length went out: the answer cannot be
        // completed, and the client must not take it for whole.
        logger()->warn("{} {}: the file shrank while it was sent", http::method_name(method_),
                       path_);
        close();
        return;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close();
        return;
      }
    }
    if (file_sent_ >= size) {
      file_.reset();
      finish_answer();
      return;
    }
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
      if (self->closed_) return;
      if (ec) {
        self->close();
        return;
      }
      self->pump_file();
    });
  }

  void write_interim(std::string text) {
    out_.clear();
    out_.push_back(std::move(text));
    interim_ = true;
    write_out();
  }

  void write_out() {
    auto resume_phase = phase_;
    phase_ = Phase::Writing;
    if (reading_) socket_.cancel();  // a deadline answered while a read waited
    arm(server_.options.write_timeout);
    buffers_.clear();
    for (const auto& part : out_)
      buffers_.emplace_back(part.data(), part.size());
    asio::async_write(socket_, buffers_,
                      [self = shared_from_this(), resume_phase](error_code ec, std::size_t) {
                        self->on_written(ec, resume_phase);
                      });
  }

  void on_written(error_code ec, Phase resume_phase) {
    if (closed_) return;
    if (ec) {
      close();
      return;
    }
    out_.clear();
    if (interim_) {
      interim_ = false;
      phase_ = resume_phase;
      arm(server_.options.body_timeout);
      take_body();
      return;
    }
    if (file_) {
      pump_file();
      return;
    }
    finish_answer();
  }

  /// The answer is out: the connection ends or waits for the next request.
  void finish_answer() {
    if (close_after_write_) {
      linger();
      return;
    }
    parser_.reset();
    body_too_long_ = false;
    phase_ = Phase::Idle;
    arm(server_.options.idle_timeout);
    on_bytes();  // a pipelined request may be waiting in the buffer
  }

  /// Ends the connection after an answer: no more sending, and what the
  /// client still sends is read and dropped for a moment.
  void linger() {
    phase_ = Phase::Lingering;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    in_.clear();
    arm(kLingerTime);
    read();
  }

  // ---- streamed bodies -------------------------------------------------------

  void start_stream(Response response, bool http10) {
    auto start = std::move(response.stream);
    phase_ = Phase::Streaming;
    disarm();
    std::weak_ptr<Connection> weak = weak_from_this();
    auto executor = socket_.get_executor();
    stream_ = std::make_shared<StreamChannel>(!http10, server_.options.stream_backlog_bytes,
                                              [weak, executor] {
                                                asio::post(executor, [weak] {
                                                  if (auto self = weak.lock()) self->drain_stream();
                                                });
                                              });
    // An HTTP/1.0 client knows no chunks: its body ends when the connection does.
    auto head = head_text(response, http10 ? Framing::UntilClose : Framing::Chunked, 0, http10);
    out_.clear();
    out_.push_back(std::move(head));
    stream_writing_ = true;
    write_stream_parts();
    // The client going away shows as the end of its side of the connection.
    in_.clear();
    read();
    start(stream_);
  }

  void drain_stream() {
    if (closed_ || stream_writing_ || !stream_) return;
    bool ends = false;
    auto parts = stream_->take(ends);
    if (parts.empty()) {
      if (ends) linger();
      return;
    }
    out_.assign(std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    stream_ends_ = ends;
    stream_writing_ = true;
    write_stream_parts();
  }

  void write_stream_parts() {
    buffers_.clear();
    for (const auto& part : out_)
      buffers_.emplace_back(part.data(), part.size());
    asio::async_write(socket_, buffers_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->stream_writing_ = false;
      if (self->closed_) return;
      // A failed write is a subscriber gone: it is dropped at once.
      if (ec) {
        self->close();
        return;
      }
      self->out_.clear();
      if (self->stream_ends_) {
        self->close();
        return;
      }
      self->drain_stream();
    });
  }

  // ---- deadlines -------------------------------------------------------------

  // One deadline at a time. Moving it later only notes the new time (the
  // timer, when it fires, waits on for the rest), so a keep-alive exchange
  // costs no timer operation; only an earlier deadline resets the timer.
  void arm(std::chrono::steady_clock::duration after) {
    set_deadline(std::chrono::steady_clock::now() + after);
  }

  void disarm() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  void set_deadline(std::chrono::steady_clock::time_point when) {
    deadline_ = when;
    if (timer_waiting_ && timer_expiry_ <= when) return;
    timer_waiting_ = true;
    timer_expiry_ = when;
    timer_.expires_at(when);
    timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](error_code) {
      if (generation != self->timer_generation_) return;  // replaced by an earlier deadline
      self->timer_waiting_ = false;
      if (self->closed_ || self->deadline_ == std::chrono::steady_clock::time_point::max()) return;
      if (std::chrono::steady_clock::now() < self->deadline_) {
        self->set_deadline(self->deadline_);
        return;
      }
      self->on_deadline();
    });
  }

  void on_deadline() {
    switch (phase_) {
      case Phase::Head:
      case Phase::Body:
        refuse(408, "Request Timeout");
        return;
      default:
        close();
    }
  }

  ServerCore& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::list<std::weak_ptr<Connection>>::iterator registered_;
  std::uint64_t timer_generation_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point timer_expiry_;
  bool timer_waiting_ = false;
  Phase phase_ = Phase::Idle;
  bool closed_ = false;
  bool reading_ = false;

  ReadBuffer in_;
  HeadScan scan_;
  std::optional<beast_http::request_parser<beast_http::string_body>> parser_;
  Method method_ = Method::Get;
  std::string path_;
  std::string_view target_;  // the parser's target
  std::string_view query_;   // into the parser's target
  std::size_t body_limit_ = http::kDefaultBodyLimit;
  bool body_too_long_ = false;
  bool keep_alive_ = true;

  std::vector<std::string> out_;
  std::vector<asio::const_buffer> buffers_;
  bool close_after_write_ = false;
  bool interim_ = false;
  std::size_t lingered_ = 0;

  std::shared_ptr<StreamChannel> stream_;
  bool stream_writing_ = false;
  bool stream_ends_ = false;

  std::shared_ptr<http::BodyFile> file_;
  std::uint64_t file_sent_ = 0;
  /// Set while a deferred answer is awaited: nothing else holds the
  /// connection then.
  std::shared_ptr<Connection> awaiting_self_;
};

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

}  // namespace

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
