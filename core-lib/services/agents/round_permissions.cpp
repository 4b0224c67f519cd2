// The ledger, the file writer, the agent's local settings and the
// refused-request queue of round permissions.

#include "services/agents/round_permissions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "decisions/round_permission_rules.hpp"
#include "utils/file_text.hpp"
#include "utils/path_guard.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_edition.hpp"

namespace qm::round_permissions {
namespace fs = std::filesystem;
namespace rules = round_permission_rules;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("round_permissions");
  return l;
}

// Both counters go into file names next to the process id, so that two threads of one process do
// not pick the same name.
std::atomic<std::uint64_t> temporary_counter{0};
std::atomic<std::uint64_t> set_aside_counter{0};

// An absent key becomes null, so a queue record has the same keys whatever the hook's input left
// out.
nlohmann::json member_or_null(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nlohmann::json() : *found;
}

// A project folder given by the caller wins over the input's "cwd"; a blank one counts as not
// given. None when neither yields a folder.
std::optional<std::string> project_folder(const nlohmann::json& input, const std::optional<std::string>& project_dir) {
  if (project_dir) {
    const auto trimmed = unicode::trim_white_space(*project_dir);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const auto cwd = input.find("cwd");
  if (cwd != input.end() && cwd->is_string()) return cwd->get<std::string>();
  return std::nullopt;
}


// Loops because write may take only part of the bytes: of 10 bytes, a first call that takes 6
// leaves done at 6 and the next call sends the last 4. A call interrupted by a signal is repeated.
Status write_whole(int fd, std::string_view text, const fs::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(fmt::format("cannot write {}", path.string()), errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Whether the settings file, followed through its links, stays in the vault.
bool settings_stay_in_vault(const fs::path& vault) {
  std::error_code ec;
  // Both sides are resolved, since a vault that is itself reached through a link would otherwise
  // seem to lie elsewhere than its settings. weakly_canonical also accepts a settings file that
  // does not exist yet. Failure to resolve either counts as outside.
  const fs::path root = fs::weakly_canonical(vault, ec);
  if (ec) return false;
  const fs::path resolved = fs::weakly_canonical(settings_local_path(vault), ec);
  return !ec && path_guard::is_within(resolved, root);
}

std::string settings_text(const nlohmann::json& settings) {
  return codec::write_json_value(settings, codec::JsonStyle::Pretty) + "\n";
}

}  // namespace

fs::path ledger_path(const fs::path& vault) { return vault_edition::app_state_dir(vault) / kLedgerFile; }

fs::path queue_path(const fs::path& vault) { return vault_edition::app_state_dir(vault) / kQueueFile; }

std::vector<std::string> git_ignore_patterns(const fs::path& vault) {
  const std::string hidden = unicode::path_to_utf8_lossy(vault_edition::app_state_dir(vault).lexically_relative(vault));
  // The queue's pattern is built from its stem because take_queue swaps the extension for
  // "taking-..." or "unreadable-..."; those files must be ignored along with the queue itself.
  return {fmt::format("{}/{}*", hidden, kLedgerFile), fmt::format("{}/{}.*", hidden, fs::path(kQueueFile).stem().string())};
}

fs::path settings_local_path(const fs::path& vault) { return vault / ".claude" / "settings.local.json"; }

std::vector<std::string> protected_folders() {
  return {unicode::path_to_utf8_lossy(user_dirs::app_local_data_dir())};
}

// Hold the returned lock across the whole load, change and save: load_ledger and save_ledger take
// no lock themselves. The folder is created first so that a vault without any state yet can be
// locked too.
Result<file_lock::FileLock> lock_vault(const fs::path& vault) {
  const fs::path ledger = ledger_path(vault);
  std::error_code ec;
  fs::create_directories(ledger.parent_path(), ec);
  if (ec) return fail(Error(fmt::format("cannot create {}", ledger.parent_path().string()), ec));
  return file_lock::FileLock::acquire(ledger);
}

// Only a missing file means an empty ledger. Other failures are errors, because a caller that went
// on with an empty ledger and saved it would wipe the recorded entries.
Result<Ledger> load_ledger(const fs::path& vault) {
  const fs::path path = ledger_path(vault);
  auto text = file_text::read_all(path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return Ledger{};
    return fail(Error(fmt::format("cannot read {}", path.string()), text.error()));
  }
  auto ledger = codec::from_json<Ledger>(unicode::trim_white_space(*text));
  if (!ledger) return fail(std::move(ledger.error()).context(fmt::format("{} is not readable", path.string())));
  return std::move(*ledger);
}

std::string ledger_text(const Ledger& ledger) {
  return codec::to_json(ledger, codec::JsonStyle::Pretty) + "\n";
}

Status save_ledger(const fs::path& vault, const Ledger& ledger) {
  return write_atomically(ledger_path(vault), ledger_text(ledger));
}

Status write_atomically(const fs::path& target, std::string_view text, unsigned new_mode) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error(fmt::format("cannot create {}", target.parent_path().string()), ec));
  }
  fs::path temporary = target;
  // The temporary file replaces only the extension and so stays in the target's folder, which
  // keeps the rename within one file system. "settings.local.json" becomes, for process 42 and
  // count 0, "settings.local.tmp-42-0".
  temporary.replace_extension(fmt::format("tmp-{}-{}", ::getpid(), temporary_counter.fetch_add(1)));
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // An existing target keeps its permissions; the mask drops the file type bits, so 0100600
  // becomes 0600. new_mode counts only for a new file.
  const mode_t mode = exists ? (existing.st_mode & 07777) : static_cast<mode_t>(new_mode);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(Error::from_errno(fmt::format("cannot write {}", temporary.string()), errno));
  auto written = write_whole(fd, text, temporary);
  // The umask may have removed bits from the mode passed to open, so it is set again in full.
  if (written) (void)::fchmod(fd, mode);
  // The bytes are flushed before the rename; otherwise a crash could leave the target's name on a
  // file whose content never reached the disk.
  if (written && ::fsync(fd) != 0)
    written = fail(Error::from_errno(fmt::format("cannot write {}", temporary.string()), errno));
  // close stands first in the condition so that it runs after a failed write too, while the
  // earlier error is the one kept.
  if (::close(fd) != 0 && written)
    written = fail(Error::from_errno(fmt::format("cannot write {}", temporary.string()), errno));
  if (!written) return written;
  fs::rename(temporary, target, ec);
  if (ec) return fail(Error(fmt::format("cannot replace {}", target.string()), ec));
  return {};
}

nlohmann::json entry_to_value(const Entry& entry) { return codec::to_value(entry); }

Result<nlohmann::json> list_permissions(const fs::path& vault) {
  Ledger ledger = QM_TRY(load_ledger(vault));
  std::vector<Entry> allowed = ledger.allowed;
  // Newest first; entries without a time go last, and ties keep their ledger order. The "never"
  // list below is not sorted.
  std::stable_sort(allowed.begin(), allowed.end(), [](const Entry& a, const Entry& b) {
    if (!a.at || !b.at) return a.at.has_value() && !b.at.has_value();
    return *a.at > *b.at;
  });
  nlohmann::json reply = nlohmann::json::object();
  reply["ok"] = true;
  reply["allowed"] = nlohmann::json::array();
  for (const auto& entry : allowed) reply["allowed"].push_back(entry_to_value(entry));
  reply["never"] = nlohmann::json::array();
  for (const auto& entry : ledger.never) reply["never"].push_back(entry_to_value(entry));
  reply["settings_file"] = unicode::path_to_utf8_lossy(settings_local_path(vault));
  return reply;
}

// None means that the file must not be written over: unreadable, outside the vault, or not a JSON
// object. A missing or blank file gives an empty object, which callers may fill and write.
std::optional<nlohmann::json> read_settings_local(const fs::path& vault) {
  const fs::path path = settings_local_path(vault);
  auto text = file_text::read_all(path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return nlohmann::json::object();
    return std::nullopt;
  }
  if (!settings_stay_in_vault(vault)) return std::nullopt;
  const auto trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return nlohmann::json::object();
  auto parsed = codec::parse_json_value(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Answers false whenever the rules did not get written. It reads, edits and writes back without
// taking the vault lock, so the caller should hold lock_vault to keep a simultaneous edit from
// being lost.
bool write_allow_rules(const fs::path& vault, const Entry& entry) {
  rules::RefusedRequest request;
  request.tool_name = entry.tool;
  request.tool_input = nullptr;
  // The rules are judged here as well, without any tool input, so an entry that is not offerable
  // cannot reach the settings through this function.
  const auto verdict = rules::decide(entry.rules, request, protected_folders());
  if (verdict != rules::OfferVerdict::Offerable) {
    logger()->warn("round permissions: {} not written because {}", entry.card, rules::reason_text(verdict));
    return false;
  }
  const fs::path path = settings_local_path(vault);
  auto settings = read_settings_local(vault);
  // The location is checked again because read_settings_local answers an empty object for a
  // missing file before it looks at links; a linked ".claude" folder could otherwise get a new
  // file outside the vault.
  if (!settings || !settings_stay_in_vault(vault)) {
    logger()->warn("round permissions: {} is not a JSON object; nothing written over it", path.string());
    return false;
  }
  auto edited = rules::add_allow_rules(std::move(*settings), entry.rules);
  if (!edited) return false;
  if (auto written = write_atomically(path, settings_text(*edited)); !written) {
    logger()->warn("round permissions: {}", written.error().display());
    return false;
  }
  return true;
}

Result<bool> remove_permission(const fs::path& vault, std::string_view card) {
  auto lock = QM_TRY(lock_vault(vault));
  Ledger ledger = QM_TRY(load_ledger(vault));
  const auto found = std::find_if(ledger.allowed.begin(), ledger.allowed.end(),
                                  [&](const Entry& e) { return e.card == card; });
  if (found == ledger.allowed.end()) return false;
  std::vector<std::string> leaving;
  for (const auto& rule : found->rules) {
    // A rule that another card also lists stays in the settings. If card A has rules r1 and r2 and
    // card B has r2, removing A takes out only r1.
    const bool needed = std::any_of(ledger.allowed.begin(), ledger.allowed.end(), [&](const Entry& other) {
      return other.card != card && std::find(other.rules.begin(), other.rules.end(), rule) != other.rules.end();
    });
    if (!needed) leaving.push_back(rule);
  }
  const fs::path path = settings_local_path(vault);
  auto settings = read_settings_local(vault);
  if (!settings) return fail("{} is not a JSON object; nothing written over it", path.string());
  auto edited = rules::remove_allow_rules(*settings, leaving);
  if (!edited) return fail("settings are not a JSON object");
  // Without a difference nothing is written, so a removal does not create or reformat the settings
  // file needlessly.
  if (*edited != *settings) {
    if (!settings_stay_in_vault(vault)) return fail("{} is not a JSON object; nothing written over it", path.string());
    QM_TRY(write_atomically(path, settings_text(*edited)));
  }
  // Copied before the erase, which invalidates the iterator; the log line still needs the rules.
  const Entry removed = *found;
  ledger.allowed.erase(found);
  // The ledger is saved last. If this fails, the card is still listed and the removal can be
  // repeated; in the other order a failure could leave rules in force that no card accounts for.
  QM_TRY(save_ledger(vault, ledger));
  logger()->info("round permissions: removed {} ({})", card, rules::join_rules(removed.rules));
  return true;
}

// ---- the refused-request queue ---------------------------------------------
Status round_refused_hook(std::string_view input, const std::optional<std::string>& project_dir) {
  auto parsed = codec::parse_json_value(unicode::trim_white_space(input));
  if (!parsed) return fail(std::move(parsed.error()).context("the hook's input is not JSON"));
  const nlohmann::json& hook = *parsed;
  // The order of the tests matters: the const lookup needs an existing key, and get_ref throws
  // unless the value is a string.
  const bool named = hook.is_object() && hook.contains("tool_name") && hook["tool_name"].is_string() &&
                     !hook["tool_name"].get_ref<const std::string&>().empty();
  if (!named) return fail("the hook's input names no tool");
  const auto project = project_folder(hook, project_dir);
  if (!project) return fail("no project folder to record into");
  const fs::path hidden = vault_edition::app_state_dir(fs::path(*project));
  std::error_code ec;
  // The state folder marks a vault. It is not created here, so a hook that runs in some other
  // project leaves nothing behind.
  if (!fs::is_directory(hidden, ec)) return fail("{} is not a vault (no {})", *project, hidden.string());

  // Secrets never reach the queue: the card and the ledger are made from it.
  nlohmann::json record = nlohmann::json::object();
  record["at"] = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
  record["permission_suggestions"] = rules::hide_secrets(member_or_null(hook, "permission_suggestions"));
  record["session_id"] = member_or_null(hook, "session_id");
  record["tool_input"] = rules::hide_secrets(rules::shrink_input(member_or_null(hook, "tool_input")));
  record["tool_name"] = hook["tool_name"];
  // take_queue splits at newlines, so a record has to be one line; JSON escapes the newlines
  // inside strings.
  const std::string line = codec::write_json_value(record) + "\n";

  const fs::path queue = hidden / kQueueFile;
  // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail if
  // the queue's name is a link.
  const int fd = ::open(queue.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error::from_errno(fmt::format("cannot open {}", queue.string()), errno));
  // One write, so that lines of hooks running at once never interleave.
  const auto n = ::write(fd, line.data(), line.size());
  // Saved at once, because close may change errno.
  const int write_errno = errno;
  ::close(fd);
  if (n < 0) return fail(Error::from_errno("write failed", write_errno));
  // A short write is reported, not continued: the rest could land behind another hook's line.
  if (static_cast<std::size_t>(n) != line.size()) return fail("the queue line was written short");
  return {};
}

std::vector<nlohmann::json> take_queue(const fs::path& vault) {
  std::vector<nlohmann::json> values;
  const fs::path queue = queue_path(vault);
  std::error_code ec;
  // symlink_status does not follow links, so a link in the queue's place is left alone, as is a
  // missing queue.
  if (!fs::is_regular_file(fs::symlink_status(queue, ec))) return values;
  fs::path taken = queue;
  taken.replace_extension(fmt::format("taking-{}", ::getpid()));
  // Renaming before reading separates this batch from later ones: a hook that opens the queue
  // afterwards creates a new file, which the removal below does not touch. If the rename fails,
  // the queue stays for the next take.
  fs::rename(queue, taken, ec);
  if (ec) return values;
  auto text = file_text::read_all(taken);
  if (!text) {
    // Never deleted unread: set aside where the next take does not look.
    fs::path aside = queue;
    aside.replace_extension(fmt::format("unreadable-{}-{}", ::getpid(), set_aside_counter.fetch_add(1)));
    fs::rename(taken, aside, ec);
    logger()->warn("round permissions: could not read the taken queue; set aside as {}", aside.string());
    return values;
  }
  fs::remove(taken, ec);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still taken; npos then ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto trimmed = unicode::trim_white_space(line);
    if (trimmed.empty()) continue;
    // A line that does not parse is skipped, so one damaged record does not cost the others.
    if (auto value = codec::parse_json_value(trimmed)) values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace qm::round_permissions
