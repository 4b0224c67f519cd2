#include "daemon/request_guard.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace qm::request_guard {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

/// "127.0.0.1:21436", "localhost:21436" or "[::1]:21436" with the bound port
/// (the port may be left out only when it is 80, as clients then do).
bool host_allowed(std::string_view host, std::uint16_t port) {
  auto port_text = fmt::format(":{}", port);
  for (auto name : kLoopbackHosts) {
    if (host.size() == name.size() + port_text.size() && iequals(host.substr(0, name.size()), name) &&
        host.substr(name.size()) == port_text)
      return true;
    if (port == 80 && iequals(host, name)) return true;
  }
  return false;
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
  for (auto name : kLoopbackHosts) {
    if (iequals(origin, fmt::format("http://{}:{}", name, s.port))) return true;
  }
  return std::ranges::any_of(s.desktop_origins, [&](const std::string& o) { return iequals(origin, o); });
}

server::Refusal forbidden(std::string text) { return server::Refusal{403, std::move(text)}; }

}  // namespace

std::vector<std::string> default_desktop_origins() {
  return {"tallyhand://localhost", "http://tallyhand.localhost", "https://tallyhand.localhost"};
}

std::optional<server::Refusal> check(const GuardSettings& settings, const HeaderLookup& header) {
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
  if (auto site = header("Sec-Fetch-Site")) {
    if (iequals(*site, "same-origin") || iequals(*site, "none")) return std::nullopt;
    auto referer = header("Referer");
    if (referer && origin_allowed(settings, origin_of(*referer))) return std::nullopt;
    return forbidden("Forbidden: cross-site request");
  }
  return std::nullopt;
}

}  // namespace qm::request_guard
