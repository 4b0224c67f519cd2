/*
 * Queues requests to show files and lists the pending ones. open_route parses the body, checks the
 * preview address and resolves the paths against the data folder, and queues only when all of that
 * has worked, so a refused request adds nothing to the queue.
 */
#include "daemon/routes/review.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "base/log.hpp"
#include "records/support_records.hpp"
#include "services/agents/open_requests.hpp"
#include "services/agents/review.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_review {
using http::Request;
using http::Response;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_review");
  return l;
}

// Callers must read "ok" to notice this refusal, as no error status is set here. A body that can't
// be parsed goes through Response::from instead.
Response refusal(const Error& error) {
  return Response::json(codec::write_json_value({{"ok", false}, {"error", error.display()}}));
}

}  // namespace

Response open_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<support_records::OpenBody>(request);
  if (!body) return Response::from(body.error());
  // With no data folder to be had, an empty text goes to the path resolver; the request isn't
  // refused at this point.
  const std::string data_folder = config_service::quillmere_path().value_or("");
  auto preview = review::check_preview_address(body->preview);
  if (!preview) return refusal(preview.error());
  auto files = review::resolve_review_files(body->paths, data_folder);
  if (!files) return refusal(files.error());
  std::optional<std::string> title;
  // Trimming only decides whether there is a title. A blank one is left out, while "  Plan " is
  // kept with its spaces.
  if (body->title && !unicode::trim_white_space(*body->title).empty()) title = body->title;
  auto queued = review::queue_review_request(std::move(title), std::move(*files), std::move(*preview));
  logger()->info("review request {}: {} file(s), first {}", queued.id, queued.files.size(), queued.files.front());
  return Response::json(codec::write_json_value({{"ok", true}, {"request", codec::to_value(queued)}}));
}

Response requests_route(routes::RouteContext&, const Request&) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : open_requests::pending_requests()) list.push_back(codec::to_value(r));
  return Response::json(codec::write_json_value({{"requests", std::move(list)}}));
}

}  // namespace qm::routes_review
