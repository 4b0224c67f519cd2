/*
 * Runs HTTP requests through libcurl, each transfer on a worker thread of its own, and hands the
 * body to the reader piece by piece. BodyStream::open sets up the handle, starts the worker and
 * returns once the final response head is in; next() then takes queued chunks until the end or a
 * failure. Both threads meet in Exchange, under one mutex and one condition variable, and a full
 * queue makes the network side wait for the reader. Dropping a stream cancels its transfer and
 * joins the worker. send() builds on this to collect a whole answer in memory.
 */
#include "utils/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace qm::http_client {
namespace {

// A reader far behind the network holds up the transfer at this many bytes.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// Bytes curl hands over at once, and at most what one wait returns: large
// pieces keep the hand-over between the two threads and the reader's writes few.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr std::size_t kLargestPiece = 1024 * 1024;

// Has to finish before the first easy handle is made; call_once makes streams opened at the same
// time wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Blanks at the start, blanks and the line end at the end.
std::string_view trim(std::string_view s) {
  return ascii::trim_end(ascii::trim_start(s, ascii::kBlanks), " \t\r\n");
}

}  // namespace

// State shared by the reader and the worker. The curl setup is written before the worker starts;
// what follows the mutex is guarded by it while the transfer runs. curl holds raw pointers to this
// object and its error buffer, so it must stay at one address.
struct BodyStream::Exchange {
  CURL* curl = nullptr;
  curl_mime* mime = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool follow_redirects = true;
  std::thread worker;

  std::mutex mutex;
  std::condition_variable changed;
  bool head_ready = false;
  bool done = false;
  bool cancelled = false;
  std::string failure;  // set when the transfer ended with an error
  long status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // of the current head
  bool location_seen = false;
  std::deque<std::string> chunks;
  std::size_t queued_bytes = 0;

  // The easy handle goes first because it still refers to the form and the header list. The worker
  // must be joined by now, since destroying a joinable std::thread terminates the process.
  ~Exchange() {
    if (curl) curl_easy_cleanup(curl);
    if (mime) curl_mime_free(mime);
    if (header_list) curl_slist_free_all(header_list);
  }

  // curl calls this on the worker once per header line. Returning anything but the line's full
  // size would abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    std::lock_guard lock(ex->mutex);
    // A status line opens a new head, so the fields of an earlier redirect or interim response are
    // dropped.
    if (line.starts_with("HTTP/")) {
      ex->headers.clear();
      ex->location_seen = false;
      auto first_space = line.find(' ');
      auto second_space =
          first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
      // "HTTP/1.1 404 Not Found" gives "Not Found"; a line with no second space gives an empty
      // reason.
      ex->reason = second_space == std::string_view::npos
                       ? std::string()
                       : std::string(trim(line.substr(second_space + 1)));
      return n;
    }
    if (trim(line).empty()) {
      long code = 0;
      curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
      const bool informational = code < 200;
      // A blank line ends a head, but just the final one wakes open(). With redirects followed, a
      // 302 with a Location is passed over and the 200 after it is published; a 304 without one is
      // final.
      const bool redirect = ex->follow_redirects && code >= 300 && code < 400 && ex->location_seen;
      if (!informational && !redirect) {
        ex->status = code;
        ex->head_ready = true;
        ex->changed.notify_all();
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(trim(line.substr(0, colon)));
      if (ascii::equals_ignoring_case(name, "location")) ex->location_seen = true;
      ex->headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    }
    return n;
  }

  // Blocks the worker while the queue is full, which holds back the network. The limit is checked
  // before the chunk is added, so the queue can pass 8 MiB by one chunk.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    const std::size_t n = size * count;
    std::unique_lock lock(ex->mutex);
    ex->changed.wait(lock, [&] { return ex->cancelled || ex->queued_bytes < kMaxQueuedBytes; });
    // Taking fewer bytes than offered makes curl end the transfer with a write error.
    if (ex->cancelled) return 0;
    if (!ex->head_ready) {  // a body without a final blank header line
      curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &ex->status);
      ex->head_ready = true;
    }
    ex->chunks.emplace_back(data, n);
    ex->queued_bytes += n;
    ex->changed.notify_all();
    return n;
  }

  // curl calls this even while no data moves, so a cancelled transfer that has stalled still ends;
  // a nonzero result aborts it.
  static int on_transfer_info(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(self);
    std::lock_guard lock(ex->mutex);
    return ex->cancelled ? 1 : 0;
  }

  // The mutex is taken after curl_easy_perform returns, because the callbacks lock it during the
  // transfer.
  void run() {
    CURLcode rc = curl_easy_perform(curl);
    std::lock_guard lock(mutex);
    done = true;
    // An abort asked for by cancel() is not recorded as a failure.
    if (rc != CURLE_OK && !cancelled) {
      std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
      failure = rc == CURLE_PARTIAL_FILE
                    ? fmt::format("connection closed before the body ended ({})", text)
                    : text;
    }
    // A transfer that succeeded without publishing a head still counts as answered, so open() does
    // not report it as failed.
    if (!head_ready && rc == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      head_ready = true;
    }
    changed.notify_all();
  }

  // Wakes a worker waiting on a full queue, then joins it. The lock is released before the join,
  // since the worker needs the mutex to finish. Without a running worker this just sets the flag.
  void cancel() {
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      changed.notify_all();
    }
    if (worker.joinable()) worker.join();
  }
};

BodyStream::BodyStream(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
BodyStream::BodyStream(BodyStream&&) noexcept = default;
// The current transfer has to be stopped before its Exchange is let go, or a joinable thread would
// be destroyed with it.
BodyStream& BodyStream::operator=(BodyStream&& other) noexcept {
  if (this != &other) {
    if (exchange_) exchange_->cancel();
    exchange_ = std::move(other.exchange_);
  }
  return *this;
}
BodyStream::~BodyStream() {
  // A moved-from stream holds no exchange.
  if (exchange_) exchange_->cancel();
}

Result<BodyStream> BodyStream::open(Request request) {
  global_init();
  auto ex = std::make_shared<Exchange>();
  ex->curl = curl_easy_init();
  if (!ex->curl) return fail("Failed to create an HTTP client");
  CURL* c = ex->curl;
  const auto& opts = request.options;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for timeouts, which do not suit a transfer on a side thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, ex->error_buffer);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
  if (opts.total_timeout)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.total_timeout->count()));
  if (!opts.use_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  ex->follow_redirects = opts.max_redirects > 0;
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, ex->follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, opts.max_redirects);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, ex.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, ex.get());
  // curl leaves the transfer-info callback uncalled while progress is off, and cancelling relies
  // on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Exchange::on_transfer_info);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, ex.get());

  // A large body is sent at once, without waiting for "100 Continue".
  ex->header_list = curl_slist_append(ex->header_list, "Expect:");
  for (const auto& line : request.headers)
    ex->header_list = curl_slist_append(ex->header_list, line.c_str());
  if (request.body) {
    // The size must be set before the copy: curl then copies that many bytes instead of stopping
    // at the first zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    if (!request.content_type.empty()) {
      auto line = "Content-Type: " + request.content_type;
      ex->header_list = curl_slist_append(ex->header_list, line.c_str());
    }
  } else if (!request.form.empty()) {
    ex->mime = curl_mime_init(c);
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(ex->mime);
      curl_mime_name(p, part.name.c_str());
      CURLcode rc = CURLE_OK;
      if (part.file) {
        rc = curl_mime_filedata(p, part.file->c_str());
        // curl_mime_filedata sets the file name from the path, so the wanted name has to come
        // after it.
        if (rc == CURLE_OK) rc = curl_mime_filename(p, part.file_name.c_str());
      } else {
        rc = curl_mime_data(p, part.value.data(), part.value.size());
      }
      if (rc == CURLE_OK && !part.content_type.empty())
        rc = curl_mime_type(p, part.content_type.c_str());
      if (rc != CURLE_OK)
        return fail("Failed to build the form part {}: {}", part.name, curl_easy_strerror(rc));
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, ex->mime);
  }
  // curl keeps this pointer without copying the list, so the lines are all added first and freed
  // with the Exchange.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, ex->header_list);
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  else if (request.method == "POST" && !request.body && request.form.empty())
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");

  // A raw pointer is enough, because the stream joins the worker before it lets go of the
  // Exchange.
  ex->worker = std::thread([raw = ex.get()] { raw->run(); });
  // Made before the wait so that a failed return also cancels and joins the worker.
  BodyStream stream(ex);
  std::unique_lock lock(ex->mutex);
  ex->changed.wait(lock, [&] { return ex->head_ready || ex->done; });
  // A redirect chain over the limit ends up here with curl's error, as none of its heads was
  // final.
  if (!ex->head_ready) {
    std::string why = ex->failure.empty() ? "no response" : ex->failure;
    lock.unlock();
    return fail(std::move(why));
  }
  return stream;
}

long BodyStream::status() const {
  std::lock_guard lock(exchange_->mutex);
  return exchange_->status;
}

const std::string& BodyStream::reason() const {
  return exchange_->reason;
}

// Gives the first field of that name, ignoring case, or none.
std::optional<std::string> BodyStream::header(std::string_view name) const {
  std::lock_guard lock(exchange_->mutex);
  for (const auto& [key, value] : exchange_->headers) {
    if (ascii::equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// Queued chunks are handed out before a failure or the end is reported, so data that arrived is
// not lost. TimedOut changes nothing, and the call can be repeated.
BodyPiece BodyStream::next(std::chrono::milliseconds limit) {
  auto& ex = *exchange_;
  std::unique_lock lock(ex.mutex);
  bool ready = ex.changed.wait_for(lock, limit, [&] { return !ex.chunks.empty() || ex.done; });
  if (!ready) return {BodyPiece::Kind::TimedOut, {}};
  if (!ex.chunks.empty()) {
    BodyPiece piece{BodyPiece::Kind::Chunk, std::move(ex.chunks.front())};
    ex.chunks.pop_front();
    // Joins small chunks up to 1 MiB: of five chunks of 256 KiB, four are returned together and
    // the fifth stays queued. The first chunk is taken whatever its size.
    while (!ex.chunks.empty() && piece.data.size() + ex.chunks.front().size() <= kLargestPiece) {
      piece.data += ex.chunks.front();
      ex.chunks.pop_front();
    }
    ex.queued_bytes -= piece.data.size();
    // Wakes a worker held in on_body by the full queue.
    ex.changed.notify_all();
    return piece;
  }
  if (!ex.failure.empty()) return {BodyPiece::Kind::Failed, ex.failure};
  return {BodyPiece::Kind::End, {}};
}

std::string BodyStream::read_rest() {
  std::string out;
  for (;;) {
    auto piece = next(std::chrono::hours(24));
    if (piece.kind != BodyPiece::Kind::Chunk) return out;
    out += piece.data;
  }
}

// `path` follows the port directly, so it has to begin with a slash. The limit covers both the
// connection and the whole transfer, and a redirect is returned as the answer.
Request loopback_request(std::string method, std::uint16_t port, std::string_view path,
                         std::chrono::milliseconds limit) {
  Request request;
  request.method = std::move(method);
  request.url = fmt::format("http://127.0.0.1:{}{}", port, path);
  request.options.connect_timeout = limit;
  request.options.total_timeout = limit;
  request.options.max_redirects = 0;
  return request;
}

// An error status such as 404 is still an Answer; failures are transfers that could not start or
// broke off, and a broken one drops the part of the body already read.
Result<Answer> send(Request request) {
  auto stream = QM_TRY(BodyStream::open(std::move(request)));
  Answer answer;
  answer.status = stream.status();
  for (;;) {
    auto piece = stream.next(std::chrono::hours(24));
    if (piece.kind == BodyPiece::Kind::Chunk) {
      answer.body += piece.data;
      continue;
    }
    if (piece.kind == BodyPiece::Kind::Failed) return fail(std::move(piece.data));
    return answer;
  }
}

// Uses this table, not the server's own reason: 404 gives "404 Not Found", and 418, which is not
// listed, gives "418 <unknown status code>".
std::string status_text(long status) {
  std::string_view reason;
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 204:
      reason = "No Content";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      reason = "<unknown status code>";
      break;
  }
  return fmt::format("{} {}", status, reason);
}

}  // namespace qm::http_client
