#pragma once
// Keeping the daemon's copy of the company look-up session in step with the
// application's: hand over the token, tell the daemon nobody is signed in any
// more, or leave it. The token goes only to the daemon this application
// holds, once its process id is found running the daemon program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "daemon_link/supervised_daemon.hpp"

namespace qm::data_session {

/// What the application holds for the company look-up service.
struct TokenState {
  bool signed_in = false;
  std::optional<std::string> access_token;
  std::optional<std::int64_t> expires_at;  // whole seconds since 1970
  std::optional<std::string> workspace_id;
};

/// The daemon's answer of GET /zel/data-session.
struct DaemonSession {
  bool reads_company_db = false;
  bool has_session = false;
  bool wants_refresh = false;
};
DaemonSession read_daemon_session(std::string_view body);

enum class Step { Nothing, SignOut, HandOver };
Step decide(const DaemonSession& daemon, const TokenState& app, const std::optional<std::string>& last_handed,
            std::int64_t now);

/// The hand-over body: "access_token", "expires_at" (UTC text), "workspace_id"
/// when there is one.
std::string hand_over_body(const TokenState& app);

/// One hand-over to the vault's daemon.
void hand_over(supervised_daemon::HeldDaemon& held, const std::filesystem::path& vault, const TokenState& app);

}  // namespace qm::data_session
