/*
 * Accepts a zone name only once the tz database can locate it, so an unknown TZ falls through to
 * the /etc/localtime link and then to UTC. The text functions do not use that name: they take
 * local time from the C library.
 */
#include "utils/local_zone.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>

#include <date/tz.h>

namespace qm::local_zone {
namespace {

bool known(const std::string& zone) {
  try {
    (void)date::locate_zone(zone);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string name() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    // POSIX allows a leading colon: ":Europe/Paris" is looked up as "Europe/Paris".
    std::string zone(tz[0] == ':' ? tz + 1 : tz);
    if (known(zone)) return zone;
  }
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  if (!ec) {
    constexpr std::string_view kMarker = "zoneinfo/";
    if (auto at = target.rfind(kMarker); at != std::string::npos) {
      std::string zone = target.substr(at + kMarker.size());
      if (known(zone)) return zone;
    }
  }
  return "UTC";
}

std::string now_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime answers 0 when the result does not fit in the 64 bytes, which gives an empty string.
  const std::size_t size = std::strftime(text, sizeof text, format, &local);
  return std::string(text, size);
}

std::string today_text() { return now_text("%Y-%m-%d"); }

}  // namespace qm::local_zone
