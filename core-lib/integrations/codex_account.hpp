#pragma once
// Codex's sign-in, read from its own files: its home folder ($CODEX_HOME,
// else ~/.codex) and "auth.json" there. Keys are never logged or answered.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::codex_account {

/// $CODEX_HOME when set and not blank, else home / ".codex"; none without a home.
std::optional<std::filesystem::path> codex_home();

/// Whether a parsed auth.json holds a usable key: a non-empty
/// tokens.access_token or OPENAI_API_KEY.
bool auth_is_usable(const nlohmann::ordered_json& auth);
/// The same for a file; false when it is missing or unreadable.
bool auth_has_key(const std::filesystem::path& file);

enum class SignIn { SignedIn, SignedOut, Unknown };
/// Unknown without a home folder; else whether auth.json holds a key.
SignIn read_auth_json();

/// The claims of the id token in an auth.json (its payload, decoded and
/// parsed); none when the file, the token or its payload does not read.
std::optional<nlohmann::ordered_json> id_token_claims(const std::filesystem::path& file);

/// The claim under which the id token carries the account's plan.
inline constexpr const char* kPlanClaim = "https://api.openai.com/auth";

struct CodexAccount {
  std::optional<std::string> email;
  std::optional<std::string> plan_type;
};
/// The account the id token of auth.json names; none without one.
std::optional<CodexAccount> read_account();

/// "paid" (pro, edu, plus, team, business, enterprise), "none" (free), or none.
std::optional<std::string> plan_tier(const std::optional<std::string>& plan_type);

}  // namespace qm::codex_account
