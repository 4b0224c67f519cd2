#pragma once
// The daemon's HTTP client, over libcurl. A request runs on a thread of its
// own; the caller gets the response head as soon as it is in and then pulls
// the body chunk by chunk, each wait with its own time limit, so that a
// silent server is noticed however long the whole transfer takes. Dropping
// the stream ends the exchange.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace qm::http_client {

inline constexpr std::chrono::seconds kDefaultConnectTimeout{30};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  /// No system or environment proxy.
  bool use_proxy = false;
  /// Redirects are followed, at most this many (0: not followed).
  long max_redirects = 10;
  /// Whole-exchange limit; none leaves the caller to time the body's chunks.
  std::optional<std::chrono::milliseconds> total_timeout;
};

/// One part of a multipart form: a text value, or a file streamed from disk.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::filesystem::path> file;
  std::string file_name;
  std::string content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  /// Extra header lines, "Name: value".
  std::vector<std::string> headers;
  /// A whole body (with `content_type`), or a multipart form, or neither.
  std::optional<std::string> body;
  std::string content_type;
  std::vector<FormPart> form;
  ClientOptions options;
};

/// What a wait for the next piece of the body found.
struct BodyPiece {
  enum class Kind { Chunk, End, TimedOut, Failed };
  Kind kind = Kind::End;
  std::string data;  // the chunk, or the transport error's text
};

class BodyStream {
 public:
  /// Sends the request and waits for the final response head (informational
  /// and followed redirect heads are passed over). Fails with the transport
  /// error's text when no head arrives.
  static Result<BodyStream> open(Request request);

  BodyStream(BodyStream&&) noexcept;
  BodyStream& operator=(BodyStream&&) noexcept;
  ~BodyStream();

  long status() const;
  /// The status line's reason phrase ("OK", "Partial Content"; may be empty).
  const std::string& reason() const;
  /// A header of the final head by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;

  /// Waits at most `limit` for the next chunk.
  BodyPiece next(std::chrono::milliseconds limit);
  /// The rest of the body as text (what could be read of it).
  std::string read_rest();

 private:
  struct Exchange;
  explicit BodyStream(std::shared_ptr<Exchange> exchange);
  std::shared_ptr<Exchange> exchange_;
};

/// A request to a server on this machine (the daemon's own API, the desktop
/// application's): `method` to http://127.0.0.1:{port}{path}, redirects not
/// followed, `limit` for the connection and for the whole exchange.
Request loopback_request(std::string method, std::uint16_t port, std::string_view path,
                         std::chrono::milliseconds limit);

/// Sends a request and reads the whole answer: status and body.
struct Answer {
  long status = 0;
  std::string body;
};
Result<Answer> send(Request request);

/// A status as messages write it: its number and standard reason phrase,
/// "404 Not Found", "599 <unknown status code>".
std::string status_text(long status);

}  // namespace qm::http_client
