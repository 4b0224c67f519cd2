/*
 * Holds the one data session of the process and hands out copies of it. Every public function
 * takes the same lock before touching the shared state. A refused token raises a flag that
 * session_status shows, and the next set_session clears it.
 */
#include "services/books/company_session.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

namespace qm::company_session {
namespace {

struct SessionState {
  std::optional<Session> session;
  // Kept outside the session so that signing out does not restart the count.
  std::uint64_t handed_over = 0;
  bool wants_refresh = false;
  std::optional<std::string> chosen_workspace;
};

// Not recursive: a function holding it must not call another here that locks.
std::mutex& session_lock() {
  static std::mutex m;
  return m;
}

// The reference may be used only while session_lock is held.
SessionState& state() {
  static SessionState s;
  return s;
}

}  // namespace

void set_session(std::string access_token, std::optional<std::string> workspace_id,
                 std::optional<std::string> expires_at) {
  std::lock_guard held(session_lock());
  auto& s = state();
  ++s.handed_over;
  // The chosen workspace is left alone, so a fresh token keeps it.
  s.session = Session{std::move(access_token), std::move(workspace_id), std::move(expires_at), s.handed_over};
  s.wants_refresh = false;
}

void clear_session() {
  std::lock_guard held(session_lock());
  auto& s = state();
  s.session.reset();
  s.wants_refresh = false;
  s.chosen_workspace.reset();
}

std::optional<Session> current_session() {
  std::lock_guard held(session_lock());
  return state().session;
}

void raise_refresh() {
  std::lock_guard held(session_lock());
  state().wants_refresh = true;
}

void choose_workspace(std::string workspace_id) {
  std::lock_guard held(session_lock());
  state().chosen_workspace = std::move(workspace_id);
}

std::optional<std::string> chosen_workspace() {
  std::lock_guard held(session_lock());
  return state().chosen_workspace;
}

nlohmann::json session_status(CompanyDb reads_company_db) {
  std::lock_guard held(session_lock());
  const auto& s = state();
  nlohmann::json expires = nullptr;
  if (s.session && s.session->expires_at) expires = *s.session->expires_at;
  return {{"reads_company_db", reads_company_db == CompanyDb::On},
          {"has_session", s.session.has_value()},
          {"wants_refresh", s.wants_refresh},
          {"expires_at", std::move(expires)}};
}

}  // namespace qm::company_session
