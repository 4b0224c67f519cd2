#pragma once
// The start state of the vault in use, as the pages read it when they load,
// during the first run and after every start of the daemon: the vault folder
// and whether it is ours, the daemon's port and whether it answers, the setup
// question, and the first run's marker. Gathering never fails.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace qm::vault_state {

/// The record, its keys in the order the pages were written against:
/// "vault", "vault_exists", "vault_is_ours", "daemon_port", "daemon_ok",
/// "setup_asked", "setup_answered", "notes", "app_name", "brand", "home",
/// "has_rail", "work_cadence", "first_run_done", "setup_answer",
/// "setup_waits_on_recording", "setup_skipped", "vault_window".
nlohmann::ordered_json gather(const std::filesystem::path& vault);

}  // namespace qm::vault_state
