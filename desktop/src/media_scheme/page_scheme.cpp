#include "media_scheme/page_scheme.hpp"

#include "media_scheme/page_assets.hpp"

namespace qm::page_scheme {
namespace {

/// Scripts and styles from the app only; nothing fetched from anywhere else.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: reviewmedia:; "
    "font-src 'self'; connect-src 'none'; media-src 'self' blob: reviewmedia:; object-src 'none'; "
    "frame-src 'self' http: https:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
/// The review view's page frame: nothing runs in it (its sandbox allows no
/// scripts either); a draft's own styles, its pictures as data addresses and
/// its films from the media scheme are drawn, nothing is fetched elsewhere.
constexpr std::string_view kReviewFrame = "review-frame.html";
constexpr std::string_view kReviewFramePolicy =
    "default-src 'none'; script-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data: reviewmedia:; "
    "font-src 'self' data:; media-src 'self' reviewmedia:; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'";

std::string_view content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".css")) return "text/css";
  if (name.ends_with(".svg")) return "image/svg+xml";
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".woff2")) return "font/woff2";
  if (name.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

Answer make(int status, std::string_view type, std::string body, std::string_view policy) {
  return {status, std::string(type), std::move(body),
          {{"Content-Security-Policy", std::string(policy)}, {"X-Content-Type-Options", "nosniff"}}};
}

}  // namespace

Answer answer(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return make(404, "text/plain", "not found", kPolicy);
  std::string_view name = uri.substr(kAppOrigin.size());
  name = name.substr(0, name.find_first_of("?#"));
  if (name.empty()) name = "index.html";
  auto bytes = page_assets::read(name);
  if (!bytes) return make(404, "text/plain", "not found", kPolicy);
  return make(200, content_type(name), std::move(*bytes), name == kReviewFrame ? kReviewFramePolicy : kPolicy);
}

}  // namespace qm::page_scheme
