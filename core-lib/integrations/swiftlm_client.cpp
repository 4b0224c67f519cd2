#include "integrations/swiftlm_client.hpp"

#include <chrono>

#include "utils/http_client.hpp"

namespace qm::swiftlm_client {

bool SwiftLmClient::health() const {
  http_client::Request request;
  request.url = base_url_ + "/health";
  request.options.total_timeout = std::chrono::seconds(2);
  request.options.connect_timeout = std::chrono::seconds(2);
  auto answer = http_client::send(std::move(request));
  return answer && answer->status >= 200 && answer->status <= 299;
}

}  // namespace qm::swiftlm_client
