#pragma once
// The daemon's client of a SwiftLM server: its health check and the
// chat-completions request that describes one picture for a caption.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qm::swiftlm_client {

class SwiftLmClient {
 public:
  /// `base_url` has no trailing slash ("http://127.0.0.1:5413").
  explicit SwiftLmClient(std::string base_url) : base_url_(std::move(base_url)) {}
  const std::string& base_url() const { return base_url_; }

  /// Whether GET /health answers with a success status within 2 seconds.
  bool health() const;

 private:
  std::string base_url_;
};

/// The chat-completions body of a caption: one user message holding the
/// prompt and the picture as a JPEG data URL, at most 512 tokens, no stream.
nlohmann::ordered_json chat_body(std::string_view model, std::string_view prompt,
                                 std::string_view image_base64);

/// Describes one picture (standard base64) with `prompt`: the first choice's
/// content, trimmed; empty when the server gave no choice. 120 s for the
/// whole exchange. Errors: "Failed to POST to SwiftLM /v1/chat/completions"
/// (the transport's error below it), "SwiftLM API error (HTTP {}): {}",
/// "Failed to parse SwiftLM chat-completions JSON".
Result<std::string> chat_completion(const SwiftLmClient& client, std::string_view model,
                                    std::string_view image_base64, std::string_view prompt);

}  // namespace qm::swiftlm_client
