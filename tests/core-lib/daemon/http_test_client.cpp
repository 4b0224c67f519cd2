/*
 * Gives the daemon's tests an HTTP/1.1 client on raw loopback sockets. http_call wraps an
 * HttpStream, whose constructor connects, sends the request and reads until the head parses. From
 * then on fill moves socket bytes into raw_, and decode turns raw_ into body text in decoded_,
 * which read_until consumes. finished_ is set by a final chunk or by the connection ending, and
 * both ended and read_until stop on it. raw_exchange bypasses all this for tests that write their
 * own bytes.
 */
#include "http_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/ascii.hpp"

namespace qm::test {

namespace {

}  // namespace

int connect_loopback(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the socket out of programs the test starts, which could otherwise hold the
  // connection open after close.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Builds the whole request as one string. Caller headers go out in order and unchecked, and a Host
// of the caller's own, in any letter case, suppresses the default one.
std::string request_text(std::uint16_t port, const HttpCall& call, bool close) {
  std::string out = call.method + " " + call.target + " HTTP/1.1\r\n";
  bool has_host = std::ranges::any_of(
      call.headers, [](const auto& h) { return ascii::equals_ignoring_case(h.first, "Host"); });
  if (!has_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : call.headers)
    out += k + ": " + v + "\r\n";
  if (!call.body.empty()) out += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  return out + "\r\n" + call.body;
}

/// Splits the head off `raw` once it is complete.
bool parse_head(std::string& raw, HttpReply& head) {
  auto end = raw.find("\r\n\r\n");
  // Leaves raw untouched while the head is incomplete, so the caller can append more bytes and try
  // again.
  if (end == std::string::npos) return false;
  std::string_view text(raw.data(), end);
  auto line_end = text.find("\r\n");
  auto status_line = text.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and is three characters long.
  head.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  // Each round drops the line just handled with its CRLF. The last header has no CRLF inside text,
  // so line_end becomes npos there and the loop ends after it.
  while (line_end != std::string_view::npos) {
    text.remove_prefix(line_end + 2);
    line_end = text.find("\r\n");
    auto line = text.substr(0, line_end);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Four more bytes cover the blank line; what stays in raw is the start of the body.
  raw.erase(0, end + 4);
  return true;
}

}  // namespace

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would kill the test. send may take only part of the data, hence the loop.
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes, std::string_view until,
                         std::chrono::milliseconds timeout) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::string got;
  send_all(fd, bytes);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // One deadline covers all rounds, so bytes that trickle in do not extend the wait. An empty
  // until matches at once and nothing is read.
  while (got.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[8192];
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

std::string status_line(std::string_view answer) {
  return std::string(answer.substr(0, answer.find("\r\n")));
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii::equals_ignoring_case(k, name)) return v;
  }
  return std::nullopt;
}

HttpReply http_call(std::uint16_t port, const HttpCall& call) {
  HttpStream stream(port, call);
  HttpReply reply = stream.head();
  if (reply.status == 0) return reply;
  // An answer to HEAD has no body, whatever its headers say.
  if (call.method == "HEAD") return reply;
  // Read the whole body: it ends with the connection or the final chunk.
  stream.ended(kAnswerWait);
  // An empty needle takes everything decoded so far without waiting, so a body cut short by the
  // timeout is returned as far as it came.
  auto rest = stream.read_until("", std::chrono::milliseconds(0));
  reply.body = rest.value_or("");
  return reply;
}

HttpStream::HttpStream(std::uint16_t port, const HttpCall& call) {
  fd_ = connect_loopback(port);
  if (fd_ < 0) return;
  // A server may answer (and close) before the whole body is sent, as it does
  // for a body over its limit; its answer is still read.
  send_all(fd_, request_text(port, call, true));
  auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  while (!parse_head(raw_, head_)) {
    if (!fill(deadline)) return;
  }
  // The read that completed the head may also have brought body bytes, and these must be decoded
  // before anyone waits for more.
  decode();
}

HttpStream::~HttpStream() {
  close();
}

void HttpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 lets the destructor run after fill or a caller has already closed the
  // descriptor.
  fd_ = -1;
}

bool HttpStream::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  // A negative timeout would make poll wait forever, so a passed deadline becomes 0, which only
  // checks for bytes already there.
  if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
  char buf[8192];
  auto n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    finished_ = true;
    close();
    return false;
  }
  raw_.append(buf, static_cast<std::size_t>(n));
  return true;
}

void HttpStream::decode() {
  bool chunked = head_.header("Transfer-Encoding").value_or("") == "chunked";
  if (!chunked) {
    // Without chunks the body is taken as it stands, and only the end of the connection finishes
    // it.
    decoded_ += raw_;
    raw_.clear();
    return;
  }
  while (true) {
    auto line_end = raw_.find("\r\n");
    if (line_end == std::string::npos) return;
    auto size = std::strtoul(raw_.substr(0, line_end).c_str(), nullptr, 16);
    // Waits until the size line, the data and both CRLFs are there. For "5\r\nhello\r\n" that is 1
    // + 2 + 5 + 2 = 10 bytes, with the data starting at offset 3.
    if (raw_.size() < line_end + 2 + size + 2) return;
    if (size == 0) {
      finished_ = true;
      raw_.clear();
      return;
    }
    decoded_.append(raw_, line_end + 2, size);
    raw_.erase(0, line_end + 2 + size + 2);
  }
}

std::optional<std::string> HttpStream::read_until(std::string_view needle,
                                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (needle.empty()) {
      std::string all = std::move(decoded_);
      decoded_.clear();
      return all;
    }
    // Looks at buffered text before finished_, so text that came before the end can still be read
    // after it.
    if (auto pos = decoded_.find(needle); pos != std::string::npos) {
      std::string out = decoded_.substr(0, pos + needle.size());
      decoded_.erase(0, pos + needle.size());
      return out;
    }
    if (finished_ || !fill(deadline)) return std::nullopt;
    decode();
  }
}

bool HttpStream::ended(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!finished_) {
    // fill also returns false when the connection closes, but sets finished_ first; that tells an
    // ended body from a timeout.
    if (!fill(deadline)) return finished_;
    decode();
  }
  return true;
}

}  // namespace qm::test
