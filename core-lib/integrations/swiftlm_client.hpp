#pragma once
// The daemon's client of a SwiftLM server: its health check (the caption
// work's chat-completions requests use the same record).

#include <string>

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

}  // namespace qm::swiftlm_client
