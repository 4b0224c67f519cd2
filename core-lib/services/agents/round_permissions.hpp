#pragma once
// Round permissions: what an unattended agent round was refused, turned into
// a question card that only the person can answer, and their answer carried
// out in the vault's ledger and in the agent's local settings.
//
// The refused-request hook appends each refusal to a queue in the vault's
// hidden folder; the questions watcher takes the queue and raises cards
// (raise_card); the desktop application's answer (POST
// /round-permissions/answer, with the answer token) is carried out by
// answer_card. A card whose file says it was answered is never carried out
// on that word alone: an agent can write files, it cannot hold the token.
//
// The ledger and the settings file are changed only under one lock per vault
// (lock_vault), held from load to save.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/utc_time.hpp"
#include "decisions/i18n.hpp"
#include "decisions/round_permission_texts.hpp"
#include "records/round_permission_records.hpp"
#include "utils/file_lock.hpp"
#include "utils/user_dirs.hpp"

namespace qm::round_permissions {

using round_permission_records::Entry;
using round_permission_records::Ledger;
using round_permission_texts::AnswerChoice;

inline constexpr std::string_view kLedgerFile = "round-permissions.json";
inline constexpr std::string_view kQueueFile = "round-permissions-refused.jsonl";
inline constexpr std::string_view kAnswerTokenFile = user_dirs::kAnswerTokenFile;
/// How long a Not now holds a card back.
inline constexpr std::chrono::seconds kNotNowHold{12 * 3600};

// ---- places -------------------------------------------------------------

std::filesystem::path ledger_path(const std::filesystem::path& vault);
std::filesystem::path queue_path(const std::filesystem::path& vault);
/// The vault-relative .gitignore lines that keep the ledger, the queue and
/// their lock, temporary and set-aside copies out of git.
std::vector<std::string> git_ignore_patterns(const std::filesystem::path& vault);
/// The agent's local settings: vault / ".claude" / "settings.local.json".
std::filesystem::path settings_local_path(const std::filesystem::path& vault);
/// The folders that no card may offer access to besides the agent's settings
/// (the folder that holds the answer token).
std::vector<std::string> protected_folders();

// ---- the ledger ---------------------------------------------------------

/// The vault's lock over the ledger and the settings file.
Result<file_lock::FileLock> lock_vault(const std::filesystem::path& vault);
/// The ledger; an empty one when the file does not exist.
Result<Ledger> load_ledger(const std::filesystem::path& vault);
Status save_ledger(const std::filesystem::path& vault, const Ledger& ledger);
/// The ledger's text: pretty JSON and a line feed.
std::string ledger_text(const Ledger& ledger);
/// Replaces a file through a sibling "tmp-{pid}-{n}", keeping the target's
/// mode (a new file gets `new_mode`).
Status write_atomically(const std::filesystem::path& target, std::string_view text, unsigned new_mode = 0600);
/// An entry as a JSON value (keys sorted, absent fields left out).
nlohmann::json entry_to_value(const Entry& entry);
/// GET /round-permissions: {ok, allowed (newest answer first), never,
/// settings_file}.
Result<nlohmann::json> list_permissions(const std::filesystem::path& vault);

// ---- the agent's local settings -----------------------------------------

/// The settings object; an empty one when the file is missing or blank; none
/// when it cannot be used (unreadable, not a JSON object, or a link that
/// leads out of the vault).
std::optional<nlohmann::json> read_settings_local(const std::filesystem::path& vault);
/// Judges the entry's rules again and adds them to the allow list; false
/// (logged) when they were not written. The caller holds lock_vault.
bool write_allow_rules(const std::filesystem::path& vault, const Entry& entry);
/// Takes an allowed permission back: its rules that no other allowed entry
/// needs leave the settings, and the entry leaves `allowed`. False when no
/// allowed entry has that card.
Result<bool> remove_permission(const std::filesystem::path& vault, std::string_view card);

// ---- refused requests -----------------------------------------------------

/// The refused-request hook: records the hook's JSON input in the queue of
/// the project folder's vault (CLAUDE_PROJECT_DIR, else the input's "cwd").
Status round_refused_hook(std::string_view input, const std::optional<std::string>& project_dir);
/// Takes the whole queue at once (renamed first, then read and deleted); the
/// JSON values of its complete lines. An unreadable taken queue is set aside
/// as "round-permissions-refused.unreadable-{pid}-{n}".
std::vector<nlohmann::json> take_queue(const std::filesystem::path& vault);
/// The terminal-session name of the round whose agent session has this id,
/// from the session records; none when no round's record has it.
std::optional<std::string> round_of_session(std::string_view session_id);

// ---- cards and answers ----------------------------------------------------

/// Turns the queued refusals into open cards in `questions_dir` and `asked`
/// entries; the number of cards written. Problems are logged.
std::size_t raise_card(const std::filesystem::path& vault, const std::filesystem::path& questions_dir,
                       const i18n::Locale& locale);
std::size_t raise_card(const std::filesystem::path& vault, const std::filesystem::path& questions_dir,
                       const i18n::Locale& locale, utc_time::Instant now);

struct AnswerOutcome {
  std::string what;
  std::vector<std::string> rules;
  bool applied = false;
  AnswerChoice answer = AnswerChoice::NotNow;
  friend bool operator==(const AnswerOutcome&, const AnswerOutcome&) = default;
};

/// The answer the app carried out on a card, read from its outcome stamp and
/// checked against the ledger; none when the card has none (an answer merely
/// written into the file is never carried out).
std::optional<AnswerOutcome> apply_card_answer(const std::filesystem::path& vault,
                                               const std::filesystem::path& card);

/// The person's answer from the app: carries it out (ledger, settings) and
/// stamps the card (`answered_by` user, `answered_via` app, the outcome). A
/// card already stamped answers its stamped outcome and changes nothing.
Result<AnswerOutcome> answer_card(const std::filesystem::path& vault, const std::filesystem::path& questions_dir,
                                  std::string_view card, AnswerChoice answer, const i18n::Locale& locale);
Result<AnswerOutcome> answer_card(const std::filesystem::path& vault, const std::filesystem::path& questions_dir,
                                  std::string_view card, AnswerChoice answer, const i18n::Locale& locale,
                                  utc_time::Instant now);

/// "allow", "not_now" or "never" as the answer route names them.
std::optional<AnswerChoice> parse_route_answer(std::string_view word);

}  // namespace qm::round_permissions
