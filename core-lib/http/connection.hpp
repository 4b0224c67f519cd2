#pragma once
// Internal to the server: one client connection (reading its requests,
// running their routes, writing the answers, whole, from a file, streamed or
// deferred) and what every connection of a server shares with it. Only the
// server's own files include this.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/head_scan.hpp"
#include "http/message.hpp"
#include "http/request_guard.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/stream_channel.hpp"

namespace qm::http {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

/// Bytes asked of the socket at a time; a head may grow the buffer further.
inline constexpr std::size_t kReadChunk = 4 * 1024;
/// Bytes asked of the socket at a time while a body streams into a file.
inline constexpr std::size_t kSpoolReadChunk = 256 * 1024;
/// Bytes a body streaming into a file takes from the socket in one turn of
/// the event loop before it lets the connections that share the thread in.
inline constexpr std::size_t kSpoolTurnBytes = 16 * 1024 * 1024;

/// The parser's body for a route that streams its body into a file: each
/// piece goes to the spool as it is parsed.
struct SpoolBody {
  using value_type = std::shared_ptr<SpooledBody>;

  static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(beast_http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) {
      ec = body_ ? error_code() : make_error_code(boost::system::errc::bad_file_descriptor);
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec);
    /// Waits for the last bytes to reach the file.
    void finish(error_code& ec);

   private:
    value_type& body_;
  };
};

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
  asio::mutable_buffer space(std::size_t want = kReadChunk);
  void commit(std::size_t n) { end_ += n; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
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

  ~Connection();

  void set_registration(std::list<std::weak_ptr<Connection>>::iterator it) { registered_ = it; }
  asio::any_io_executor executor() { return socket_.get_executor(); }

  void start();

  /// Closes the socket now; pending operations end with an error.
  void close();

  /// From any thread once the server's threads have ended: a producer may
  /// still hold the stream, which must no longer wake this connection, and a
  /// deferred answer that never came no longer keeps it alive.
  void close_stream();

  /// A deferred answer, on this connection's strand.
  void on_answer(Response response);

 private:
  enum class Phase { Idle, Head, Body, Waiting, Writing, Streaming, Lingering, Closed };

  // ---- reading -------------------------------------------------------------

  void read();

  void on_read(error_code ec, std::size_t n);

  /// Moves the request in hand forward with the bytes buffered so far.
  void on_bytes();

  /// Answers true when the head is taken and a body is to be read; otherwise
  /// it reads more, answers or refuses.
  bool take_head();

  /// Framing rules the library leaves to the server, then the security
  /// checks and the route; answers true when a body follows.
  bool on_head();

  bool has_body() const;

  void take_body();

  template <class Parser>
  void take_body_from(Parser& parser);

  /// Reads what the socket holds already into the buffer, without waiting;
  /// the bytes read (none when it would wait, or at its end or an error,
  /// which the next read of the event loop then reports).
  std::size_t read_ready();

  /// Hands the body of this route to the route's spool (or answers what the
  /// route answers instead); true when the body is to be read.
  bool start_spool(const http::SpoolStart& spool, const Router::Found& found);

  /// The head of the request in hand, whichever parser holds it.
  const beast_http::request_header<>& head() const;

  // ---- answering -------------------------------------------------------------

  std::function<std::optional<std::string_view>(std::string_view)> header_lookup() const;

  void dispatch(bool with_body);

  void refuse(int status, std::string text);

  void respond(Response response);

  // ---- deferred answers ------------------------------------------------------

  /// Waits for a deferred answer without holding a thread: no read, no
  /// deadline (the work bounds itself); the connection keeps itself alive
  /// until the answer comes or the server stops.
  void await_answer(http::DeferredStart start);

  // ---- file bodies -----------------------------------------------------------

  /// Hands the next piece of the file to the socket, then waits until the
  /// socket can take more; a client that takes nothing for the write
  /// deadline is dropped.
  void pump_file();

  void write_interim(std::string text);

  void write_out();

  void on_written(error_code ec, Phase resume_phase);

  /// The answer is out: the connection ends or waits for the next request.
  void finish_answer();

  /// Ends the connection after an answer: no more sending, and what the
  /// client still sends is read and dropped for a moment.
  void linger();

  // ---- streamed bodies -------------------------------------------------------

  void start_stream(Response response, bool http10);

  void drain_stream();

  void write_stream_parts();

  // ---- deadlines -------------------------------------------------------------

  void arm(std::chrono::steady_clock::duration after);

  void disarm() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  void set_deadline(std::chrono::steady_clock::time_point when);

  void on_deadline();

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
  /// Takes over from `parser_` once the head is in, for a route whose body
  /// streams into a file.
  std::optional<beast_http::request_parser<SpoolBody>> spool_parser_;
  Method method_ = Method::Get;
  std::string path_;          // decoded
  std::string_view target_;  // the parser's target
  std::string_view raw_path_;  // into the parser's target, not decoded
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

}  // namespace qm::http
