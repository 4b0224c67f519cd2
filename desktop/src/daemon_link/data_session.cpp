/*
 * Brings the daemon's look-up session in line with the application's in one pass. hand_over finds
 * a port it can tie to the held process, reads the daemon's current state there, lets decide pick
 * a step from that state and the application's tokens, and posts the result. The workspace last
 * handed over is remembered for the whole process, so that a session the daemon already has is not
 * sent again.
 */
#include "daemon_link/data_session.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/daemon_start.hpp"
#include "app/proc_table.hpp"
#include "daemon_link/progress_follower.hpp"

namespace qm::data_session {
namespace {

// A token with fewer than 300 seconds left is not handed over: with now = 1000, an expiry of 1299
// is held back and one of 1300 goes out.
constexpr std::int64_t kExpiringSecs = 300;

// Shared by the hand_over calls of the process. The mutex guards workspace; filter has a lock of
// its own and is used without this one.
struct LastHanded {
  std::mutex mu;
  std::optional<std::string> workspace;
  progress_follower::RepeatFilter filter;
};
LastHanded& last() {
  static LastHanded l;
  return l;
}

// A missing key or a value of another type, such as 1 or "true", counts as false.
bool flag(const nlohmann::json& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

/// The port of the daemon this process holds, when the daemon answering
/// there is that very process and runs the daemon program.
std::optional<std::uint16_t> checked_daemon_port(supervised_daemon::HeldDaemon& held, const std::filesystem::path& vault) {
  // An adopted daemon comes with its start time; a started child is known by pid alone, so its
  // start time is looked up here.
  std::optional<supervised_daemon::ProcessIdentity> ours = held.adopted();
  if (!ours) {
    if (auto pid = held.owned_daemon_pid()) {
      if (auto entry = proc_table::read_entry(*pid)) ours = supervised_daemon::ProcessIdentity{*pid, entry->start_ticks};
    }
  }
  if (!ours) return std::nullopt;
  auto port = app_folders::daemon_port(vault);
  if (!port) return std::nullopt;
  // The answer must name the held pid, so another process that now listens on this port does not
  // get the token. An answer without a usable pid fails the comparison too.
  auto status = daemon_link::http_get_local(*port, "/status");
  if (!status || daemon_start::status_pid(*status) != static_cast<std::uint32_t>(ours->pid)) return std::nullopt;
  // Read after the HTTP answer: an equal start time shows that the pid was not given to a later
  // process since the daemon was taken on.
  auto entry = proc_table::read_entry(ours->pid);
  if (!entry || entry->start_ticks != ours->start_ticks || !supervised_daemon::is_daemon_file_name(entry->exe_name))
    return std::nullopt;
  return port;
}

}  // namespace

// A body that is no JSON object gives all flags false, which decide turns into Step::Nothing.
DaemonSession read_daemon_session(std::string_view body) {
  auto v = codec::parse_json_value(body);
  if (!v || !v->is_object()) return {};
  return {flag(*v, "reads_company_db"), flag(*v, "has_session"), flag(*v, "wants_refresh")};
}

// The order of the tests matters: being signed out is settled before the token is looked at, so
// the daemon's session is ended even though no token or expiry is there.
Step decide(const DaemonSession& daemon, const TokenState& app, const std::optional<std::string>& last_handed,
            std::int64_t now) {
  if (!daemon.reads_company_db) return Step::Nothing;
  if (!app.signed_in) return daemon.has_session ? Step::SignOut : Step::Nothing;
  if (!app.access_token) return Step::Nothing;
  if (daemon.wants_refresh) return Step::Nothing;
  if (!app.expires_at || *app.expires_at - now < kExpiringSecs) return Step::Nothing;
  // Two absent workspaces count as equal. A daemon without a session gets one even when the
  // workspace is the one last handed over.
  if (daemon.has_session && app.workspace_id == last_handed) return Step::Nothing;
  return Step::HandOver;
}

std::string hand_over_body(const TokenState& app) {
  nlohmann::json body;
  body["access_token"] = app.access_token.value_or("");
  body["expires_at"] = utc_time::rfc3339_from_unix(app.expires_at.value_or(0), utc_time::Suffix::Z);
  if (app.workspace_id) body["workspace_id"] = *app.workspace_id;
  return codec::write_json_value(body);
}

void hand_over(supervised_daemon::HeldDaemon& held, const std::filesystem::path& vault, const TokenState& app) {
  auto port = checked_daemon_port(held, vault);
  if (!port) return;
  auto state = daemon_link::http_get_local(*port, "/zel/data-session");
  if (!state || !codec::parse_json_value(*state)) return;
  std::optional<std::string> handed;
  {
    // The workspace is copied out so that the lock is not held during the requests.
    std::lock_guard lock(last().mu);
    handed = last().workspace;
  }
  const auto step = decide(read_daemon_session(*state), app, handed, std::time(nullptr));
  if (step == Step::Nothing) return;
  if (step == Step::SignOut) {
    (void)daemon_link::http_post_local(*port, "/zel/data-session", {{"signed_out", true}},
                                       daemon_link::post_limit("/zel/data-session"));
    return;
  }
  auto body = codec::parse_json_value(hand_over_body(app));
  auto sent = daemon_link::http_post_local(*port, "/zel/data-session", *body, daemon_link::post_limit("/zel/data-session"));
  if (!sent) {
    app_log::log_line("account", fmt::format("data session: the daemon did not take it: {}", sent.error()));
    return;
  }
  {
    // Recorded after a successful post only, so a changed workspace whose post failed still
    // differs on the next call and is sent again.
    std::lock_guard lock(last().mu);
    last().workspace = app.workspace_id;
  }
  const std::string line = "handed the session to the daemon";
  if (last().filter.admit("data-session", line, std::chrono::steady_clock::now())) app_log::log_line("account", line);
}

}  // namespace qm::data_session
