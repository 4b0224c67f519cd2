#pragma once
// The checks every request passes before routing, so that no web page can
// drive the daemon: by DNS rebinding (a foreign Host) or by a cross-site form,
// script or image request (an Origin, Referer or Sec-Fetch-Site that is not
// the daemon's own or the desktop application's).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace qm::http {

/// Origins of the desktop application's embedded pages: its own scheme, and
/// the loopback virtual host that a web view serves embedded pages from.
std::vector<std::string> default_desktop_origins();

struct GuardSettings {
  std::uint16_t port = 0;                    // the bound port
  std::vector<std::string> desktop_origins;  // exact origins, compared case-insensitively
};

using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view)>;

/// None when the request may proceed; else the 403 answer.
std::optional<Refusal> check_request(const GuardSettings& settings, const HeaderLookup& header);

}  // namespace qm::http
