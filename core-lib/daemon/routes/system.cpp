/*
 * Keeps the last reported power state in one process-wide atomic cell, which the POST route writes
 * and the GET route and power_state() read. The resource history is handed through from the
 * resource monitor.
 */
#include "daemon/routes/system.hpp"

#include <atomic>

#include "base/log.hpp"
#include "workers/resource_monitor.hpp"

namespace qm::routes_system {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_system");
  return l;
}

using system_records::PowerMode;

// About four hours of the resource monitor's rounds.
constexpr std::uint64_t kHistorySamples = 240;

// The state lives in memory only, so each start of the daemon begins with Ac. The atomic lets
// request threads and other readers use it without a lock.
std::atomic<PowerMode>& power_cell() {
  static std::atomic<PowerMode> cell{PowerMode::Ac};
  return cell;
}

std::string_view member_name(PowerMode mode) {
  switch (mode) {
    case PowerMode::Ac:
      return "Ac";
    case PowerMode::BatteryHighPower:
      return "BatteryHighPower";
    case PowerMode::BatteryAutoPower:
      return "BatteryAutoPower";
    case PowerMode::BatteryLowPower:
      return "BatteryLowPower";
  }
  // A value outside the four cases is logged as "Ac".
  return "Ac";
}

}  // namespace

PowerMode power_state() {
  return power_cell().load();
}

http::Response set_power_state_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<system_records::PowerStateBody>(request);
  if (!body) return http::Response::from(body.error());
  // The store comes after the body check, so a refused request leaves the earlier state in place.
  power_cell().store(body->state);
  logger()->info("Power state updated to {}", member_name(body->state));
  return http::json_answer(system_records::PowerStateSetAnswer{true, body->state});
}

http::Response power_state_route(routes::RouteContext&, const http::Request&) {
  return http::json_answer(system_records::PowerStateBody{power_state()});
}

http::Response resource_history_route(routes::RouteContext&, const http::Request&) {
  return http::json_answer(resource_monitor::read_history(kHistorySamples));
}

}  // namespace qm::routes_system
