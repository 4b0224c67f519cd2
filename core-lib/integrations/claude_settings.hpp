#pragma once
// Claude Code's own per-user settings file, ".claude.json" in the home
// folder: pre-answering its first-run questions for the folders the daemon
// starts it in (folder trust, the full-screen notice, the onboarding flag),
// telling whether its own first run is unfinished, and reading the account it
// is signed in with. Every change locks the file, re-reads it and replaces it
// through a temporary file, keeping its mode (0600 when new) and the order of
// its keys. Nothing here fails towards its caller; failures are logged.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::claude_settings {

/// home / ".claude.json"; none without a home folder.
std::optional<std::filesystem::path> settings_file();

/// Pre-trusts `folder`, then silences the full-screen notice and completes
/// the onboarding flag, in one locked rewrite.
void prepare_claude_folder(const std::filesystem::path& folder);

/// Why Claude Code's own first run is unfinished: "it has never been run on
/// this Mac" (no file) or "its first-run questions are unanswered"; none when
/// it is finished or cannot be told.
std::optional<std::string> onboarding_state();

enum class Organization { Absent, Paid, Other };

struct ClaudeAccount {
  std::optional<std::string> email;
  Organization organization = Organization::Absent;
  std::string organization_text;  // for Other
  friend bool operator==(const ClaudeAccount&, const ClaudeAccount&) = default;
};

/// The account that a parsed ".claude.json" names ("oauthAccount" an object).
std::optional<ClaudeAccount> account_from_json(const nlohmann::ordered_json& value);
/// The account of the file; none when it is missing, unreadable or not JSON.
std::optional<ClaudeAccount> read_claude_account();

}  // namespace qm::claude_settings
