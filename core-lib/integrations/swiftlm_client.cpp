/*
 * Sends one picture and a prompt to a chat-completions server over HTTP and returns the trimmed
 * text of its first choice; a separate call checks that the server is up. A caption flows from
 * chat_body, which builds the JSON, through a blocking POST, into the small structs below, which
 * the codec fills by way of their Describe specialisations. Nothing is kept between calls: the
 * client object holds just the base URL.
 */
#include "integrations/swiftlm_client.hpp"

#include <chrono>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/ollama_client.hpp"
#include "utils/http_client.hpp"

namespace qm::swiftlm_client {
namespace {

// The parts of a chat-completions answer that a caption needs.
struct ChatMessage {
  std::string content;
};
struct ChatChoice {
  ChatMessage message;
};
struct ChatCompletionResponse {
  std::vector<ChatChoice> choices;
};

// Covers the whole caption request, model run included, so it is far longer than the two seconds
// that health() allows.
constexpr auto kChatLimit = std::chrono::seconds(120);

}  // namespace
}  // namespace qm::swiftlm_client

namespace qm::codec {

// These specialisations tell the codec which JSON key fills which member. They have to stand
// before the from_json call below, which would otherwise be instantiated without them.
template <>
struct Describe<swiftlm_client::ChatMessage> {
  using R = swiftlm_client::ChatMessage;
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields = std::make_tuple(field("content", &R::content));
};

template <>
struct Describe<swiftlm_client::ChatChoice> {
  using R = swiftlm_client::ChatChoice;
  static constexpr std::string_view name = "ChatChoice";
  static constexpr auto fields = std::make_tuple(field("message", &R::message));
};

template <>
struct Describe<swiftlm_client::ChatCompletionResponse> {
  using R = swiftlm_client::ChatCompletionResponse;
  static constexpr std::string_view name = "ChatCompletionResponse";
  static constexpr auto fields = std::make_tuple(field("choices", &R::choices));
};

}  // namespace qm::codec

namespace qm::swiftlm_client {

bool SwiftLmClient::health() const {
  http_client::Request request;
  request.url = base_url_ + "/health";
  request.options.total_timeout = std::chrono::seconds(2);
  request.options.connect_timeout = std::chrono::seconds(2);
  auto answer = http_client::send(std::move(request));
  // A transport failure and a status outside 200 to 299 both give false, so a caller cannot tell a
  // server that is down from one that answers with an error.
  return answer && answer->status >= 200 && answer->status <= 299;
}

nlohmann::ordered_json chat_body(std::string_view model, std::string_view prompt,
                                 std::string_view image_base64) {
  using nlohmann::ordered_json;
  // The picture is appended as it comes, so the caller must already have encoded it as base64.
  std::string url = "data:image/jpeg;base64,";
  url += image_base64;
  ordered_json text_part = {{"type", "text"}, {"text", prompt}};
  ordered_json image_part = {{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}};
  ordered_json message = {{"role", "user"},
                          {"content", ordered_json::array({text_part, image_part})}};
  // array() spells out the lists, because a braced list with a single object in it can collapse
  // into that object instead of a one-element array.
  return {{"model", model},
          {"messages", ordered_json::array({message})},
          {"max_tokens", 512},
          {"stream", false}};
}

Result<std::string> chat_completion(const SwiftLmClient& client, std::string_view model,
                                    std::string_view image_base64, std::string_view prompt) {
  http_client::Request request;
  request.method = "POST";
  request.url = client.base_url() + "/v1/chat/completions";
  request.body =
      codec::write_json_document(chat_body(model, prompt, image_base64), codec::JsonStyle::Compact);
  request.content_type = "application/json";
  request.options.total_timeout = kChatLimit;
  auto answer = http_client::send(std::move(request));
  if (!answer)
    return fail(
        std::move(answer.error()).context("Failed to POST to SwiftLM /v1/chat/completions"));
  // An answer with an error status still counts as a successful exchange for the transport, so it
  // is told apart here, before its body is parsed as a completion.
  if (answer->status < 200 || answer->status > 299)
    return fail("SwiftLM API error (HTTP {}): {}", ollama_client::status_text(answer->status),
                answer->body);
  auto parsed = codec::from_json<ChatCompletionResponse>(answer->body);
  if (!parsed)
    return fail(std::move(parsed.error()).context("Failed to parse SwiftLM chat-completions JSON"));
  // front() on an empty vector is undefined, so this check must stay ahead of it.
  if (parsed->choices.empty()) return std::string();
  return std::string(unicode::trim_white_space(parsed->choices.front().message.content));
}

}  // namespace qm::swiftlm_client
