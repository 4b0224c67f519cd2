#pragma once
// The company data session: the access token of the person's session with
// the company database, handed over by the desktop application and kept in
// this process's memory only (never written, logged or answered). One
// process-wide lock guards it; it is held only to copy or replace fields.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qm::company_session {

/// Whether this program searches the company database at all: off in this
/// build. The look-up and its actions take it as an argument.
enum class CompanyDb { Off, On };
inline constexpr CompanyDb kReadsCompanyDb = CompanyDb::Off;

/// A copy of the session as a request uses it.
struct Session {
  std::string access_token;
  std::optional<std::string> workspace_id;
  std::optional<std::string> expires_at;
  std::uint64_t generation = 0;
};

/// Replaces the session; its generation is the next hand-over number (the
/// first after start-up is 1); clears the refresh flag.
void set_session(std::string access_token, std::optional<std::string> workspace_id,
                 std::optional<std::string> expires_at);
/// Signs out: token, workspace, expiry and the chosen workspace gone, the
/// refresh flag cleared; generations keep counting.
void clear_session();
/// None while signed out.
std::optional<Session> current_session();
/// A refused token asks the application for a fresh one.
void raise_refresh();
/// The firm that the last look-up named.
void choose_workspace(std::string workspace_id);
std::optional<std::string> chosen_workspace();

/// {"expires_at", "has_session", "reads_company_db", "wants_refresh"}.
nlohmann::json session_status(CompanyDb reads_company_db);

}  // namespace qm::company_session
