/*
 * Edits and reads Claude Code's per-user JSON settings. prepare_claude_folder() holds a process
 * mutex and a file lock while it reads the file, lets pretrust(), silence_upsell() and
 * complete_onboarding() change the parsed tree in memory, and writes it back only if one of them
 * reports a change. onboarding_state() and read_claude_account() only read, and take no lock.
 * Values of an unexpected type are tolerated throughout: a reader treats them as absent, and an
 * edit either replaces them or leaves them alone.
 */
#include "integrations/claude_settings.hpp"

#include <mutex>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/ordered_json.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_lock.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::claude_settings {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("claude_settings");
  return l;
}

constexpr std::int64_t kUpsellSeen = 99;

// Taken before the file lock, so threads of this process go through the whole read, change and
// write one at a time. Keep that order wherever both are needed.
std::mutex& process_lock() {
  static std::mutex m;
  return m;
}

// Sets "hasTrustDialogAccepted" for each folder key; answers whether it changed.
bool pretrust(Json& root, const std::string& folder) {
  if (!root.contains("projects")) root["projects"] = Json::object();
  // Taken after the insertion above: ordered_json keeps its members in a vector, so adding a key
  // can move the others and leave an older reference dangling. `entry` below is fetched anew for
  // each key for the same reason.
  Json& projects = root["projects"];
  if (!projects.is_object()) return false;
  std::vector<std::string> keys = {folder};
  // A path with backslashes is trusted under both spellings: "C:\work" also gets the key
  // "C:/work".
  if (folder.find('\\') != std::string::npos) {
    std::string slashed = folder;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    keys.push_back(slashed);
  }
  bool changed = false;
  for (const auto& key : keys) {
    if (!projects.contains(key)) projects[key] = Json::object();
    Json& entry = projects[key];
    // An entry of another type is left as it is; replacing it would discard data that belongs to
    // Claude Code.
    if (!entry.is_object()) continue;
    auto it = entry.find("hasTrustDialogAccepted");
    if (it != entry.end() && it->is_boolean() && it->get<bool>()) continue;
    entry["hasTrustDialogAccepted"] = true;
    changed = true;
  }
  return changed;
}

bool silence_upsell(Json& root) {
  auto it = root.find("fullscreenUpsellSeenCount");
  if (it != root.end()) {
    std::int64_t seen = 0;
    // is_number_integer() is also true for unsigned numbers, hence the second test; those are
    // handled next, where a value too large for int64 leaves `seen` at 0.
    if (it->is_number_integer() && !it->is_number_unsigned()) seen = it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= INT64_MAX)
      seen = static_cast<std::int64_t>(it->get<std::uint64_t>());
    // A count of 99 or more is kept, so it is never lowered to 99 here; 98, a negative number or a
    // text is replaced.
    if (seen > 98) return false;
  }
  root["fullscreenUpsellSeenCount"] = static_cast<std::uint64_t>(kUpsellSeen);
  return true;
}

bool complete_onboarding(Json& root) {
  auto it = root.find("hasCompletedOnboarding");
  // Only the boolean true counts as done; false, a missing key or the text "true" is overwritten.
  if (it != root.end() && it->is_boolean() && it->get<bool>()) return false;
  root["hasCompletedOnboarding"] = true;
  return true;
}

}  // namespace

std::optional<fs::path> settings_file() {
  auto home = user_dirs::home_dir();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".claude.json";
}

void prepare_claude_folder(const fs::path& folder) {
  const auto file = settings_file();
  if (!file) return;
  const std::string folder_text = unicode::path_to_utf8_lossy(folder);
  std::lock_guard process(process_lock());
  auto lock = file_lock::FileLock::acquire(*file);
  if (!lock) {
    logger()->warn("could not pre-trust {}: {}", folder_text, lock.error().display());
    return;
  }
  // Read only once the lock is held, so the rewrite starts from the latest content and does not
  // undo a change made by another holder of the lock.
  auto text = file_text::read_all(*file);
  std::string source = "{}";
  if (text) {
    if (!unicode::is_valid_utf8(*text)) return;
    // Only a missing file starts from "{}". Any other read error ends the call, since writing from
    // an empty object would wipe out settings that exist but could not be read.
    source = *text;
  } else if (text.error() != std::errc::no_such_file_or_directory) {
    return;
  }
  auto parsed = codec::parse_ordered_json(source);
  if (!parsed) {
    logger()->warn("not completing Claude Code's onboarding flag: {} is not JSON", file->string());
    return;
  }
  Json root = std::move(*parsed);
  if (!root.is_object()) return;
  // Three separate calls, not one joined with ||, which would stop at the first change and skip
  // the remaining edits.
  const bool trusted = pretrust(root, folder_text);
  const bool silenced = silence_upsell(root);
  const bool onboarded = complete_onboarding(root);
  // With nothing to change the file is not touched, so preparing the same folder again costs no
  // rewrite.
  if (!trusted && !silenced && !onboarded) return;
  atomic_write::WriteOptions options;
  options.mode = file_lock::mode_to_keep(*file);
  if (auto written = atomic_write::write_file_atomic(*file, codec::write_ordered_json(root), options);
      !written) {
    logger()->warn("could not pre-trust {}: {}", folder_text, written.error().display());
    return;
  }
  if (trusted)
    logger()->info("pre-trusted {} in {} — a directory this daemon created", folder_text, file->string());
  if (onboarded)
    logger()->info("completed Claude Code's onboarding flag in {} — the wizard is flag-gated, and skipping it is how the sign-in step shows only the sign-in",
                   file->string());
}

std::optional<std::string> onboarding_state() {
  const auto file = settings_file();
  if (!file) return std::nullopt;
  auto text = file_text::read_all(*file);
  if (!text) return "it has never been run on this Mac";
  auto parsed = codec::parse_ordered_json(*text);
  if (!parsed) return std::nullopt;
  // JSON that is not an object falls through to the "unanswered" text, while text that does not
  // parse gives none above.
  if (parsed->is_object()) {
    auto it = parsed->find("hasCompletedOnboarding");
    if (it != parsed->end() && it->is_boolean() && it->get<bool>()) return std::nullopt;
  }
  return "its first-run questions are unanswered";
}

// An "oauthAccount" object is enough for an account, even if both fields stay unset. A blank or
// non-text email is left out.
std::optional<ClaudeAccount> account_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("oauthAccount");
  if (it == value.end() || !it->is_object()) return std::nullopt;
  ClaudeAccount account;
  if (auto email = it->find("emailAddress"); email != it->end() && email->is_string()) {
    auto t = std::string(unicode::trim_white_space(email->get<std::string>()));
    if (!t.empty()) account.email = t;
  }
  if (auto org = it->find("organizationType"); org != it->end() && org->is_string()) {
    auto t = std::string(unicode::trim_white_space(org->get<std::string>()));
    // The four paid plans keep no text. Any other non-blank type becomes Other with its trimmed
    // text, and a blank or missing one stays Absent.
    if (t == "claude_max" || t == "claude_pro" || t == "claude_team" || t == "claude_enterprise")
      account.organization = Organization::Paid;
    else if (!t.empty()) {
      account.organization = Organization::Other;
      account.organization_text = t;
    }
  }
  return account;
}

std::optional<ClaudeAccount> read_claude_account() {
  const auto file = settings_file();
  if (!file) return std::nullopt;
  auto text = file_text::read_all(*file);
  if (!text) return std::nullopt;
  auto parsed = codec::parse_ordered_json(*text);
  if (!parsed) return std::nullopt;
  return account_from_json(*parsed);
}

}  // namespace qm::claude_settings
