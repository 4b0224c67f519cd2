#pragma once
// A small HTTP/1.1 client over a plain socket for tests and benchmarks of
// the daemon's server: full control of the request headers, chunked bodies decoded, and a
// reader for streamed answers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HeaderList headers;
  std::string body;
  /// A header's value by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  HeaderList headers;  // "Host: 127.0.0.1:{port}" is added unless given
  std::string body;
};

/// How long a request waits for its answer's head, and a whole answer for
/// its body: generous, since a route that runs git or the index takes its
/// time on a busy machine, and a passing test never waits it out.
inline constexpr std::chrono::seconds kAnswerWait{120};

/// One request on a connection of its own ("Connection: close"); a reply with
/// status 0 when the exchange failed.
HttpReply http_call(std::uint16_t port, const HttpCall& call);
inline HttpReply http_get(std::uint16_t port, std::string target) {
  return http_call(port, HttpCall{"GET", std::move(target), {}, {}});
}

/// A connection to the loopback at `port`; -1 when it fails.
int connect_loopback(std::uint16_t port);

/// Sends all of `data`; false when the connection fails first.
bool send_all(int fd, std::string_view data);

/// Sends `bytes` as they stand on a connection of its own and reads until
/// the received text holds `until` (or the server closes, or `timeout`).
std::string raw_exchange(std::uint16_t port, std::string_view bytes, std::string_view until,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// The first line of an answer ("HTTP/1.1 200 OK"), without its CRLF.
std::string status_line(std::string_view answer);

/// A request whose answer streams: reads the head, then the body as it comes.
class HttpStream {
 public:
  HttpStream(std::uint16_t port, const HttpCall& call);
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;
  ~HttpStream();

  int status() const { return head_.status; }
  const HttpReply& head() const { return head_; }
  /// Reads until the decoded body holds `needle` past what earlier calls
  /// consumed; answers the text up to and including it, or none on timeout
  /// or end of stream.
  std::optional<std::string> read_until(std::string_view needle, std::chrono::milliseconds timeout);
  /// True when the server ended the body (final chunk or closed connection).
  bool ended(std::chrono::milliseconds timeout);
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  void decode();

  int fd_ = -1;
  HttpReply head_;
  std::string raw_;      // undecoded bytes after the head
  std::string decoded_;  // body text not yet consumed
  bool finished_ = false;
};

}  // namespace qm::test
