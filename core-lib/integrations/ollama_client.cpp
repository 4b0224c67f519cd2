/*
 * Speaks the model server's HTTP API: a call opens a body stream, checks for a 2xx status and,
 * where the answer matters, reads the body and decodes its JSON through codec. Pulling is the long
 * case: pull_model reads newline-separated progress lines as they arrive and keeps one registry
 * entry per model in flight. The registry's mutex guards these entries and is not held while
 * waiting for the server, so pulls() can copy them during a download. Copies of a client share one
 * registry through pulls_.
 */
#include "integrations/ollama_client.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/model_download_progress.hpp"
#include "utils/http_client.hpp"

namespace qm::ollama_client {
using local_model_records::GenerateRequest;
using local_model_records::GenerateResponse;
using local_model_records::PsModelInfo;
using local_model_records::PsResponse;
using local_model_records::PullResponse;
using local_model_records::TagsResponse;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("ollama_client");
  return l;
}

}  // namespace

// The request bodies that only this client writes.
struct StructuredGenerateRequest {
  std::string model;
  std::string prompt;
  // Asks for one JSON object instead of a series of lines, because generate_with decodes the whole
  // body as a single GenerateResponse.
  bool stream = false;
  nlohmann::json format;
};

struct UnloadRequest {
  std::string model;
  // Zero tells the server to drop the model as soon as the request is done.
  std::uint64_t keep_alive = 0;
};

struct PullRequest {
  std::string name;
  // Asks for progress as one JSON object per line, the form that pull_model splits and reads.
  bool stream = true;
};

}  // namespace qm::ollama_client

namespace qm::codec {

// The strings are the JSON keys on the wire, so renaming a member is free but renaming a key
// changes the request. These specialisations stand before the first to_json call for their types,
// as C++ requires a specialisation to be declared before its first use; that is why the client
// namespace is closed and opened again.
template <>
struct Describe<ollama_client::StructuredGenerateRequest> {
  using R = ollama_client::StructuredGenerateRequest;
  static constexpr std::string_view name = "StructuredGenerateRequest";
  static constexpr auto fields =
      std::make_tuple(field("model", &R::model), field("prompt", &R::prompt),
                      field("stream", &R::stream), field("format", &R::format));
};

template <>
struct Describe<ollama_client::UnloadRequest> {
  using R = ollama_client::UnloadRequest;
  static constexpr std::string_view name = "UnloadRequest";
  static constexpr auto fields =
      std::make_tuple(field("model", &R::model), field("keep_alive", &R::keep_alive));
};

template <>
struct Describe<ollama_client::PullRequest> {
  using R = ollama_client::PullRequest;
  static constexpr std::string_view name = "PullRequest";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("stream", &R::stream));
};

}  // namespace qm::codec

namespace qm::ollama_client {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerateLimit = 600s;
constexpr auto kStructuredLimit = 60s;
constexpr auto kUnloadLimit = 30s;

// The rest of a body; a transfer that breaks off is an error.
Result<std::string> read_body(http_client::BodyStream& stream) {
  std::string body;
  for (;;) {
    // The 24 hours bound one wait, not the whole read: TimedOut only leaves the switch, and the
    // loop waits again with the body so far kept.
    auto piece = stream.next(std::chrono::hours(24));
    switch (piece.kind) {
      case http_client::BodyPiece::Kind::Chunk:
        body += piece.data;
        break;
      case http_client::BodyPiece::Kind::End:
        return body;
      case http_client::BodyPiece::Kind::TimedOut:
        break;
      case http_client::BodyPiece::Kind::Failed:
        // For this kind the piece's data is the error text, not body bytes; the part already read
        // is dropped.
        return fail(std::move(piece.data));
    }
  }
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

http_client::Request get(const std::string& url) {
  http_client::Request request;
  request.url = url;
  return request;
}

http_client::Request post_json(const std::string& url, std::string body,
                               std::optional<std::chrono::milliseconds> limit) {
  http_client::Request request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  request.content_type = "application/json";
  request.options.total_timeout = limit;
  return request;
}

// Fetches a URL and decodes the answer. `send_failure` heads the errors of connecting and of a
// non-2xx status, `parse_failure` those of a broken body and of JSON that does not decode.
template <class Response>
Result<Response> list(const std::string& url, std::string_view send_failure,
                      std::string_view parse_failure) {
  auto stream = http_client::BodyStream::open(get(url));
  if (!stream) return fail(std::move(stream.error()).context(std::string(send_failure)));
  if (!success(stream->status()))
    return fail("{}: HTTP {}", send_failure, status_text(stream->status()));
  auto body = read_body(*stream);
  if (!body) return fail(std::move(body.error()).context(std::string(parse_failure)));
  auto parsed = codec::from_json<Response>(*body);
  if (!parsed) return fail(std::move(parsed.error()).context(std::string(parse_failure)));
  return std::move(*parsed);
}

// Shared by plain and structured generation, which differ only in the request body and the limit.
// An answer of nothing but white space comes back as an empty string, not as an error.
Result<std::string> generate_with(const std::string& url, std::string body,
                                  std::chrono::milliseconds limit) {
  auto stream = http_client::BodyStream::open(post_json(url, std::move(body), limit));
  if (!stream) return fail(std::move(stream.error()).context("Failed to send request to Ollama"));
  if (!success(stream->status())) {
    // The server explains a refusal in the body, so it is read into the message; when that fails
    // too, the HTTP status is still reported.
    auto text = read_body(*stream);
    return fail("Ollama API error (HTTP {}): {}", status_text(stream->status()),
                text ? *text : std::string("Failed to read error response"));
  }
  auto text = read_body(*stream);
  if (!text) return fail(std::move(text.error()).context("Failed to parse Ollama response JSON"));
  auto parsed = codec::from_json<GenerateResponse>(*text);
  if (!parsed)
    return fail(std::move(parsed.error()).context("Failed to parse Ollama response JSON"));
  return std::string(unicode::trim_white_space(parsed->response));
}

// One progress line of a pull: updates the registry's entry and reports it.
// Answers true for the "success" line, which ends the pull.
bool handle_pull_line(PullRegistry& registry,
                      model_download_progress::ModelDownloadProgress& reporter,
                      std::string_view model, std::string_view raw) {
  auto line = unicode::trim_white_space(raw);
  if (line.empty()) return false;
  auto parsed = codec::from_json<PullResponse>(line);
  // A line that does not decode is skipped and the pull goes on.
  if (!parsed) return false;
  // Held to the end of the function, because `entry` and `progress` point into the map and another
  // thread may be copying it.
  std::lock_guard lock(registry.mutex);
  auto [entry, fresh] = registry.pulls.try_emplace(std::string(model));
  if (fresh) {
    entry->second.model = std::string(model);
    entry->second.status.clear();
  }
  auto& progress = entry->second;
  progress.status = parsed->status;
  progress.completed = parsed->completed;
  progress.total = parsed->total;
  // With a total of zero the division is left out and the last percentage stays. For example,
  // 524288000 of 2097152000 bytes gives 25.0, logged as 500.0MB/2000.0MB.
  if (progress.total != 0)
    progress.percent =
        static_cast<double>(progress.completed) / static_cast<double>(progress.total) * 100.0;
  logger()->debug("Download progress (Ollama: {}): {} - {:.1f}% ({:.1f}MB/{:.1f}MB)", model,
                  progress.status, progress.percent,
                  static_cast<double>(progress.completed) / 1048576.0,
                  static_cast<double>(progress.total) / 1048576.0);
  model_download_progress::report_progress(reporter, parsed->completed, parsed->total,
                                           parsed->status);
  if (parsed->status != "success") return false;
  logger()->info("Model {} pulled successfully", model);
  model_download_progress::report_status(reporter);
  // Ends the life of what `progress` refers to, so nothing after this may read it.
  registry.pulls.erase(entry);
  return true;
}

}  // namespace

OllamaClient::OllamaClient(std::string base_url) : base_url_(std::move(base_url)) {}

// A server that cannot be reached and one that answers outside 2xx both count as unavailable; the
// body is not read.
bool OllamaClient::is_available() const {
  auto stream = http_client::BodyStream::open(get(base_url_ + "/api/version"));
  return stream && success(stream->status());
}

Result<std::vector<std::string>> OllamaClient::list_models() const {
  auto tags = QM_TRY(list<TagsResponse>(base_url_ + "/api/tags", "Failed to list models",
                                        "Failed to parse response"));
  std::vector<std::string> names;
  names.reserve(tags.models.size());
  for (auto& model : tags.models)
    names.push_back(std::move(model.name));
  return names;
}

Result<std::vector<PsModelInfo>> OllamaClient::list_running_models() const {
  auto ps = QM_TRY(list<PsResponse>(base_url_ + "/api/ps", "Failed to list running models",
                                    "Failed to parse /api/ps response"));
  return std::move(ps.models);
}

Result<std::string> OllamaClient::generate(std::string_view model, std::string_view prompt,
                                           const std::vector<std::string>& images) const {
  GenerateRequest body{std::string(model), std::string(prompt), images, false, false};
  return generate_with(base_url_ + "/api/generate", codec::to_json(body), kGenerateLimit);
}

Result<std::string> OllamaClient::generate_structured(std::string_view model,
                                                      std::string_view prompt,
                                                      const nlohmann::json& format) const {
  StructuredGenerateRequest body{std::string(model), std::string(prompt), false, format};
  return generate_with(base_url_ + "/api/generate", codec::to_json(body), kStructuredLimit);
}

// Uses the generate endpoint without a prompt, so that only keep_alive takes effect. The status
// alone decides the result.
Status OllamaClient::unload_model(std::string_view model) const {
  auto stream = http_client::BodyStream::open(
      post_json(base_url_ + "/api/generate", codec::to_json(UnloadRequest{std::string(model), 0}),
                kUnloadLimit));
  if (!stream) return fail(std::move(stream.error()).context("Failed to ask ollama to unload"));
  if (!success(stream->status()))
    return fail("ollama unload {}: HTTP {}", model, status_text(stream->status()));
  return {};
}

Status OllamaClient::pull_model(std::string_view model, std::string_view kind) const {
  {
    // Check and insertion share one lock, so of two simultaneous calls for a model only one goes
    // on to the server. The block ends before the request because handle_pull_line locks the same
    // mutex, which is not recursive.
    std::lock_guard lock(pulls_->mutex);
    if (pulls_->pulls.contains(model)) return {};
    pulls_->pulls.emplace(std::string(model), PullProgress{.model = std::string(model)});
  }
  // A pull that fails or ends without "success" clears its entry, so that a
  // later call pulls again instead of answering success for nothing.
  bool succeeded = false;
  // Locks the mutex itself, so it must not be called with the lock held. Nothing runs it
  // automatically: an added early return has to call it, or the model would look as if it were
  // still being pulled.
  auto forget = [&] {
    if (succeeded) return;
    std::lock_guard lock(pulls_->mutex);
    pulls_->pulls.erase(std::string(model));
  };
  auto stream = http_client::BodyStream::open(
      post_json(base_url_ + "/api/pull", codec::to_json(PullRequest{std::string(model), true}),
                std::nullopt));
  if (!stream) {
    forget();
    return fail(std::move(stream.error()).context("Failed to start model pull"));
  }
  if (!success(stream->status())) {
    forget();
    return fail("Failed to pull model: HTTP {}", status_text(stream->status()));
  }
  model_download_progress::ModelDownloadProgress reporter{std::string(model), std::string(kind), 0,
                                                          0};
  // A line split across two chunks is joined before it is read.
  std::string pending;
  for (;;) {
    auto piece = stream->next(std::chrono::hours(24 * 365));
    if (piece.kind == http_client::BodyPiece::Kind::TimedOut) continue;
    if (piece.kind == http_client::BodyPiece::Kind::Failed) {
      forget();
      return fail(Error(std::move(piece.data)).context("Error reading stream"));
    }
    if (piece.kind == http_client::BodyPiece::Kind::End) break;
    pending += unicode::to_utf8_lossy(piece.data);
    // Takes each complete line out of `pending` and keeps the rest. If the chunks are {"status":"a
    // and then "}⏎{"st, where ⏎ is a newline, the first yields no line, the second completes one,
    // and {"st waits for the next chunk.
    std::size_t start = 0;
    for (auto feed = pending.find('\n'); feed != std::string::npos;
         feed = pending.find('\n', start)) {
      std::string_view line(pending.data() + start, feed - start);
      start = feed + 1;
      if (handle_pull_line(*pulls_, reporter, model, line)) {
        succeeded = true;
        return {};
      }
    }
    // Done once after the loop, since `line` is a view into this buffer and `start` counts from
    // its beginning.
    pending.erase(0, start);
  }
  // The last line may come without a newline; an empty remainder is ignored by handle_pull_line.
  if (handle_pull_line(*pulls_, reporter, model, pending)) {
    succeeded = true;
    return {};
  }
  forget();
  return {};
}

// Copied under the lock so that the caller can read without it; the order is by model name, as the
// map is sorted.
std::vector<PullProgress> OllamaClient::pulls() const {
  std::lock_guard lock(pulls_->mutex);
  std::vector<PullProgress> out;
  for (const auto& [name, progress] : pulls_->pulls)
    out.push_back(progress);
  return out;
}

}  // namespace qm::ollama_client
