#include "http/request_guard.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.hpp"

namespace qm::http {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii::equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

/// ":{port}" in a buffer of its own, so that no check allocates.
struct PortText {
  char buf[8];
  std::size_t len;
  explicit PortText(std::uint16_t port) : buf{':'} {
    auto end = std::to_chars(buf + 1, buf + sizeof buf, port).ptr;
    len = static_cast<std::size_t>(end - buf);
  }
  std::string_view view() const { return {buf, len}; }
};

/// "{name}:{port}" for one of the loopback names and exactly the bound port.
bool loopback_with_port(std::string_view host, std::string_view port_text) {
  for (auto name : kLoopbackHosts) {
    if (host.size() == name.size() + port_text.size() && istarts_with(host, name) &&
        host.substr(name.size()) == port_text)
      return true;
  }
  return false;
}

/// "127.0.0.1:21436", "localhost:21436" or "[::1]:21436" with the bound port
/// (the port may be left out only when it is 80, as clients then do).
bool host_allowed(std::string_view host, std::uint16_t port) {
  if (loopback_with_port(host, PortText(port).view())) return true;
  return port == 80 && std::ranges::any_of(kLoopbackHosts, [&](std::string_view name) {
           return ascii::equals_ignoring_case(host, name);
         });
}

/// The origin part ("scheme://host[:port]") of a URL such as a Referer.
std::string_view origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

bool origin_allowed(const GuardSettings& s, std::string_view origin) {
  if (origin.empty()) return false;
  constexpr std::string_view kScheme = "http://";
  if (istarts_with(origin, kScheme) &&
      loopback_with_port(origin.substr(kScheme.size()), PortText(s.port).view()))
    return true;
  return std::ranges::any_of(s.desktop_origins, [&](const std::string& o) {
    return ascii::equals_ignoring_case(origin, o);
  });
}

http::Refusal forbidden(std::string text) {
  return http::Refusal{403, std::move(text)};
}

}  // namespace

std::vector<std::string> default_desktop_origins() {
  return {"tallyhand://localhost", "http://tallyhand.localhost", "https://tallyhand.localhost"};
}

std::optional<Refusal> check_request(const GuardSettings& settings, const HeaderLookup& header) {
  auto host = header("Host");
  if (!host || !host_allowed(*host, settings.port))
    return forbidden("Forbidden: the Host header must name this daemon on the loopback address");

  // A browser names the page behind a script or form request in Origin; a
  // request from a native client carries none of these headers.
  if (auto origin = header("Origin")) {
    if (!origin_allowed(settings, *origin)) return forbidden("Forbidden: cross-site request");
    return std::nullopt;
  }
  // Without Origin (plain navigations, images, no-cors loads) a browser still
  // says where the request comes from; only "same-origin" and "none" (typed
  // into the address bar) are the daemon's own, otherwise the referring page
  // must be one of ours.
  auto referer = header("Referer");
  if (auto site = header("Sec-Fetch-Site")) {
    if (ascii::equals_ignoring_case(*site, "same-origin") ||
        ascii::equals_ignoring_case(*site, "none"))
      return std::nullopt;
    if (referer && origin_allowed(settings, origin_of(*referer))) return std::nullopt;
    return forbidden("Forbidden: cross-site request");
  }
  // Older browsers send neither Origin nor Sec-Fetch-Site on such requests,
  // only the referring page; a native client sends no Referer at all.
  if (referer && !origin_allowed(settings, origin_of(*referer)))
    return forbidden("Forbidden: cross-site request");
  return std::nullopt;
}

}  // namespace qm::http
