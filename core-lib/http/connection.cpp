#include "http/connection.hpp"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include "base/ascii.hpp"
#include "base/log.hpp"

namespace qm::http {
namespace {

constexpr std::string_view kBodyTooLong =
    "Failed to buffer the request body: length limit exceeded";

/// After refusing a request the server still reads (and drops) what the
/// client sends for a moment, so that the client sees the answer instead of
/// a reset; never longer than this nor more than this many bytes.
constexpr std::chrono::milliseconds kLingerTime{1'000};
constexpr std::size_t kLingerBytes = 1024 * 1024;
/// A file body is handed to the socket at most this much at a time; between
/// pieces the thread serves other connections.
constexpr std::size_t kFilePiece = 1024 * 1024;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("http_server");
  return instance;
}

std::string_view text_of(boost::beast::string_view text) {
  return {text.data(), text.size()};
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

}  // namespace

asio::mutable_buffer ReadBuffer::space(std::size_t want) {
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

Connection::~Connection() {
  if (stream_) stream_->close();
  std::lock_guard lock(server_.connections_mutex);
  server_.connections.erase(registered_);
}

void Connection::start() {
  phase_ = Phase::Idle;
  arm(server_.options.idle_timeout);
  read();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  phase_ = Phase::Closed;
  timer_.cancel();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  if (stream_) stream_->close();
}

void Connection::close_stream() {
  if (stream_) stream_->close();
  awaiting_self_.reset();
}

void Connection::on_answer(Response response) {
  auto keep = std::move(awaiting_self_);
  if (closed_ || phase_ != Phase::Waiting) return;
  if (response.later) {
    logger()->error("{} {}: a deferred answer deferred again", http::method_name(method_), path_);
    response = Response::text("Internal Server Error", 500);
  }
  respond(std::move(response));
}

// A connection that has sent nothing yet holds no buffer: it waits for the
// socket to be readable first, then reads what is there. Once it has a
// buffer (kept while the connection lives), reads go straight to it.
void Connection::read() {
  if (reading_ || closed_) return;
  reading_ = true;
  if (in_.allocated()) {
    const bool spooling = spool_parser_ && phase_ == Phase::Body;
    socket_.async_read_some(in_.space(spooling ? kSpoolReadChunk : kReadChunk), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->on_read(ec, n);
    });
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

void Connection::on_read(error_code ec, std::size_t n) {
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

void Connection::on_bytes() {
  if (phase_ == Phase::Idle || phase_ == Phase::Head) {
    if (!take_head()) return;
  }
  if (phase_ == Phase::Body) take_body();
}

bool Connection::take_head() {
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

bool Connection::on_head() {
  const auto& req = parser_->get();
  const bool http10 = req.version() < 11;
  keep_alive_ = !http10 && req.keep_alive();
  if (req.count(beast_http::field::host) > 1) {
    refuse(400, "Bad Request: more than one Host header");
    return false;
  }
  if (auto n = req.count(beast_http::field::content_length); n > 0) {
    if (n > 1 || !ascii::all_digits(text_of(req[beast_http::field::content_length]))) {
      refuse(400, "Bad Request: bad Content-Length");
      return false;
    }
  }
  if (auto n = req.count(beast_http::field::transfer_encoding); n > 0) {
    if (n > 1 || http10 ||
        !ascii::equals_ignoring_case(text_of(req[beast_http::field::transfer_encoding]),
                                     "chunked")) {
      refuse(400, "Bad Request: unsupported Transfer-Encoding");
      return false;
    }
  }

  method_ = http::parse_method(text_of(req.method_string()));
  std::string_view target = text_of(req.target());
  target_ = target;
  auto q = target.find('?');
  raw_path_ = target.substr(0, q);
  path_ = http::decode_percent(raw_path_);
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
  auto found = server_.router.find(method_, raw_path_);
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
  const bool expects_continue =
      !http10 &&
      ascii::equals_ignoring_case(text_of(req[beast_http::field::expect]), "100-continue");
  if (found->spool) {
    if (!start_spool(*found->spool, *found)) return false;
  } else {
    // The handler sees the whole body at most up to its limit; one byte more
    // shows that it was longer.
    parser_->body_limit(body_limit_ + 1);
  }
  phase_ = Phase::Body;
  arm(server_.options.body_timeout);
  if (expects_continue) {
    write_interim("HTTP/1.1 100 Continue\r\n\r\n");
    return false;
  }
  return true;
}

bool Connection::start_spool(const http::SpoolStart& spool, const Router::Found& found) {
  Request request;
  request.method = method_;
  request.path = path_;
  request.target = target_;
  request.query = query_;
  request.captures = found.captures;
  request.header = header_lookup();
  request.body_limit = body_limit_;
  std::expected<std::shared_ptr<SpooledBody>, Response> started =
      std::unexpected(Response::text("Internal Server Error", 500));
  try {
    started = spool(request);
  } catch (const std::exception& e) {
    logger()->error("{} {}: the handler failed: {}", http::method_name(method_), path_, e.what());
  }
  if (!started) {
    // The body is not read: the connection cannot carry another request.
    keep_alive_ = false;
    respond(std::move(started.error()));
    return false;
  }
  spool_parser_.emplace(std::move(*parser_));
  parser_.reset();
  spool_parser_->get().body() = std::move(*started);
  // Past the limit the upload is refused at once, never stored whole.
  spool_parser_->body_limit(body_limit_);
  return true;
}

const beast_http::request_header<>& Connection::head() const {
  if (spool_parser_) return spool_parser_->get();
  return parser_->get();
}

namespace {

/// A spool's write error as the parser reports it.
error_code store_error(const Error& error) {
  auto cause = error.cause();
  return cause ? error_code(cause->value(), boost::system::system_category())
               : make_error_code(boost::system::errc::io_error);
}

}  // namespace

template <class ConstBufferSequence>
std::size_t SpoolBody::reader::put(const ConstBufferSequence& buffers, error_code& ec) {
  std::size_t used = 0;
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
       ++it) {
    asio::const_buffer piece = *it;
    if (auto written = body_->append(static_cast<const char*>(piece.data()), piece.size());
        !written) {
      ec = store_error(written.error());
      return used;
    }
    used += piece.size();
  }
  ec = {};
  return used;
}

void SpoolBody::reader::finish(error_code& ec) {
  auto finished = body_->finish();
  ec = finished ? error_code() : store_error(finished.error());
}

bool Connection::has_body() const {
  if (parser_->chunked()) return true;
  auto len = parser_->content_length();
  return len && *len != 0;
}

void Connection::take_body() {
  if (spool_parser_)
    take_body_from(*spool_parser_);
  else
    take_body_from(*parser_);
}

std::size_t Connection::read_ready() {
  error_code ec;
  std::size_t n = socket_.read_some(in_.space(kSpoolReadChunk), ec);
  if (ec) return 0;
  in_.commit(n);
  return n;
}

template <class Parser>
void Connection::take_body_from(Parser& parser) {
  // A large body streaming into a file is read straight from the socket while
  // bytes are waiting there: a round through the event loop per read, which
  // wakes another of its threads each time, would halve the rate.
  std::size_t turn = 0;
  while (!parser.is_done()) {
    if (in_.empty()) {
      const std::size_t n = spool_parser_ && turn < kSpoolTurnBytes ? read_ready() : 0;
      if (n == 0) {
        read();
        return;
      }
      turn += n;
    }
    error_code ec;
    auto used = parser.put(asio::buffer(in_.view().data(), in_.size()), ec);
    in_.consume(used);
    // A body streamed to a file may be large: its deadline counts from the
    // last bytes that arrived, not from its start.
    if (spool_parser_ && used > 0) arm(server_.options.body_timeout);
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
      if (spool_parser_) {
        refuse(413, std::string(kBodyTooLong));
        return;
      }
      body_too_long_ = true;
      keep_alive_ = false;
      break;
    }
    if (ec && spool_parser_ && ec.category() == boost::system::system_category()) {
      logger()->error("{} {}: the body could not be stored: {}", http::method_name(method_),
                      path_, ec.message());
      refuse(500, "Failed to store the request body: " + ec.message());
      return;
    }
    if (ec) {
      refuse(400, "Bad Request: " + ec.message());
      return;
    }
  }
  dispatch(true);
}

std::function<std::optional<std::string_view>(std::string_view)> Connection::header_lookup() const {
  const auto* fields = &head();
  return [fields](std::string_view name) -> std::optional<std::string_view> {
    auto it = fields->find(boost::beast::string_view(name.data(), name.size()));
    if (it == fields->end()) return std::nullopt;
    return text_of(it->value());
  };
}

void Connection::dispatch(bool with_body) {
  disarm();
  Request request;
  request.method = method_;
  request.path = path_;
  request.target = target_;
  request.query = query_;
  request.header = header_lookup();
  if (with_body && spool_parser_) {
    request.spooled = spool_parser_->get().body();
  } else if (with_body) {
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

void Connection::refuse(int status, std::string text) {
  keep_alive_ = false;
  respond(Response::text(std::move(text), status));
  // A body refused part way is not kept while the answer goes out.
  spool_parser_.reset();
}

void Connection::respond(Response response) {
  if (response.later) {
    await_answer(std::move(response.later));
    return;
  }
  const bool head_only = method_ == Method::Head;
  const bool http10 = (spool_parser_ && spool_parser_->get().version() < 11) ||
                      (parser_ && parser_->is_header_done() && parser_->get().version() < 11);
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

void Connection::await_answer(http::DeferredStart start) {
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

void Connection::pump_file() {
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
      logger()->warn("{} {}: the file shrank while it was sent", http::method_name(method_), path_);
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

void Connection::write_interim(std::string text) {
  out_.clear();
  out_.push_back(std::move(text));
  interim_ = true;
  write_out();
}

void Connection::write_out() {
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

void Connection::on_written(error_code ec, Phase resume_phase) {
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

void Connection::finish_answer() {
  if (close_after_write_) {
    linger();
    return;
  }
  parser_.reset();
  spool_parser_.reset();
  body_too_long_ = false;
  phase_ = Phase::Idle;
  arm(server_.options.idle_timeout);
  on_bytes();  // a pipelined request may be waiting in the buffer
}

void Connection::linger() {
  phase_ = Phase::Lingering;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  in_.clear();
  arm(kLingerTime);
  read();
}

void Connection::start_stream(Response response, bool http10) {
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

void Connection::drain_stream() {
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

void Connection::write_stream_parts() {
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

// One deadline at a time. Moving it later only notes the new time (the
// timer, when it fires, waits on for the rest), so a keep-alive exchange
// costs no timer operation; only an earlier deadline resets the timer.
void Connection::arm(std::chrono::steady_clock::duration after) {
  set_deadline(std::chrono::steady_clock::now() + after);
}

void Connection::set_deadline(std::chrono::steady_clock::time_point when) {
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

void Connection::on_deadline() {
  switch (phase_) {
    case Phase::Head:
    case Phase::Body:
      refuse(408, "Request Timeout");
      return;
    default:
      close();
  }
}

}  // namespace qm::http
