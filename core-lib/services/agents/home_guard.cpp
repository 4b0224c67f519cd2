/*
 * Closes secret folders to the agent by writing deny rules and a hook entry into a vault's
 * `.claude/settings.json`. apply_home_guard turns the closed folders into rules, merges them into
 * the person's settings and writes the result. A second file, `never-read-applied.json`, lists the
 * rules of the last application, so the next one can take out just those and keep what the person
 * added. When there are folders to close, settings that cannot be read as a JSON object are an
 * error and are never overwritten.
 */
#include "services/agents/home_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "utils/atomic_write.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::home_guard {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("home_guard");
  return l;
}

// Secret stores below the home folder on Linux and macOS.
constexpr std::string_view kClosedNames[] = {
    ".ssh",    ".gnupg",          ".aws",           ".azure", ".kube",
    ".docker", ".password-store", ".config/gcloud", ".netrc",
};

// Missing and Unreadable are kept apart because absent settings may be created, while settings
// that exist but cannot be read must be left as they are.
enum class ReadState { Missing, Unreadable, Read };

struct FileText {
  ReadState state = ReadState::Missing;
  std::string text;
  std::string problem;  // why it could not be read
};

FileText read_text(const fs::path& path) {
  auto read = file_text::read_all(path);
  if (!read) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a file that is gone counts as Unreadable,
    // not Missing, and is not replaced by a new file.
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    return {ReadState::Unreadable, {}, read.error().message()};
  }
  std::string text = std::move(*read);
  if (!unicode::is_valid_utf8(text)) return {ReadState::Unreadable, {}, "not valid UTF-8 text"};
  return {ReadState::Read, std::move(text), {}};
}

std::string pretty(const json& value) {
  return codec::write_json_value(value, codec::JsonStyle::Pretty) + "\n";
}

// Recognises an entry by how its command ends, not by the program's path, so one written by a
// binary in another place is found too. A single matching command marks the whole entry.
bool is_own_hook_entry(const json& entry) {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  return std::any_of(hooks->begin(), hooks->end(), [](const json& h) {
    if (!h.is_object()) return false;
    auto cmd = h.find("command");
    if (cmd == h.end() || !cmd->is_string()) return false;
    const auto& text = cmd->get_ref<const std::string&>();
    return text.size() >= 15 && text.ends_with(kHookSubcommand);
  });
}

// The settings document a guard leaves in place: the settings with the
// earlier application's rules and hook entries taken out and the current
// ones put in.
json merged_settings(const json& settings, const std::vector<std::string>& previous,
                     const std::vector<std::string>& rules, const json* hook) {
  json doc = settings;

  json deny = json::array();
  if (auto p = doc.find("permissions"); p != doc.end() && p->is_object()) {
    if (auto d = p->find("deny"); d != p->end() && d->is_array()) deny = *d;
  }
  json kept = json::array();
  // With deny [A, B], earlier rules [B] and new rules [B, C], this loop keeps [A] and the next one
  // gives [A, B, C]. Elements that are not strings cannot be the guard's and are kept.
  for (auto& element : deny) {
    bool was_ours = element.is_string() && std::find(previous.begin(), previous.end(),
                                                     element.get<std::string>()) != previous.end();
    if (!was_ours) kept.push_back(std::move(element));
  }
  for (const auto& rule : rules) {
    // A rule the person already has is not added a second time.
    if (std::find(kept.begin(), kept.end(), json(rule)) == kept.end()) kept.push_back(rule);
  }
  if (!kept.empty()) {
    if (!doc.contains("permissions") || !doc["permissions"].is_object()) {
      doc["permissions"] = json::object();
    }
    doc["permissions"]["deny"] = std::move(kept);
  } else if (auto p = doc.find("permissions"); p != doc.end() && p->is_object()) {
    // Nothing is left to deny, so the key goes, while the other permissions stay.
    p->erase("deny");
  }

  std::vector<json> entries;
  if (auto h = doc.find("hooks"); h != doc.end() && h->is_object()) {
    if (auto pre = h->find("PreToolUse"); pre != h->end() && pre->is_array()) {
      entries.assign(pre->begin(), pre->end());
    }
  }
  // Removing the old entry before adding the current one keeps repeated runs from piling up hooks.
  entries = drop_own_hook_entries(std::move(entries));
  if (hook != nullptr) entries.push_back(*hook);
  if (!entries.empty()) {
    if (!doc.contains("hooks") || !doc["hooks"].is_object()) doc["hooks"] = json::object();
    doc["hooks"]["PreToolUse"] = json(std::move(entries));
  } else if (auto h = doc.find("hooks"); h != doc.end() && h->is_object()) {
    h->erase("PreToolUse");
    if (h->empty()) doc.erase("hooks");
  }
  return doc;
}

}  // namespace

std::string home_folder_text() {
  return unicode::to_utf8_lossy(user_dirs::account_home_dir().value_or(""));
}

std::vector<ClosedFolder> closed_folders_for(Platform platform, std::string_view home) {
  std::vector<ClosedFolder> out;
  if (platform == Platform::Windows || home.empty()) return out;
  std::string base(home);
  // `/home/user//` becomes `/home/user`, so the joined paths have single slashes; the size test
  // stops a lone `/` from being emptied.
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  for (auto name : kClosedNames) {
    out.push_back({std::string(name), base + "/" + std::string(name)});
  }
  return out;
}

HomeGuardScope home_guard_scope(const fs::path& /*folder*/) {
  // The same secrets are closed whichever vault folder the agent works in,
  // and so is the app's local data folder, which holds the tokens that carry
  // the person's answers: a round that read one could answer its own card.
  HomeGuardScope scope{closed_folders_for(kCurrentPlatform, home_folder_text())};
  if (kCurrentPlatform == Platform::Windows) return scope;
  const fs::path data = user_dirs::app_local_data_dir();
  if (!data.is_absolute()) return scope;
  std::string text = unicode::path_to_utf8_lossy(data);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string home = home_folder_text();
  // The slash after the home folder matters: with home `/home/user`, the path
  // `/home/user/.local/share` is shown as `.local/share`, but `/home/user2/data` is not below it
  // and keeps its full path.
  const std::string name = !home.empty() && text.starts_with(home + "/") ? text.substr(home.size() + 1) : text;
  scope.closed.push_back({name, text});
  return scope;
}

std::vector<std::string> closed_folder_rules(bool enabled,
                                             const std::vector<ClosedFolder>& closed) {
  std::vector<std::string> rules;
  if (!enabled) return rules;
  for (const auto& folder : closed) {
    rules.push_back(fmt::format("Read(/{}/**)", folder.path));
    rules.push_back(fmt::format("Edit(/{}/**)", folder.path));
  }
  return rules;
}

Result<json> hook_entry(std::string_view executable, Platform platform) {
  // Both shells get the path in single quotes, and a quote inside it would end the string early
  // and turn the rest into separate shell text.
  if (executable.find('\'') != std::string_view::npos) {
    return fail("the binary's path contains a quote; the home-guard hook cannot name it safely");
  }
  json hook;
  if (platform == Platform::Windows) {
    // PowerShell needs the leading `&` to run a quoted path; without it the string is only a
    // value.
    hook = {{"command", fmt::format("& '{}' {}", executable, kHookSubcommand)},
            {"shell", "powershell"},
            {"type", "command"}};
  } else {
    // The agent's POSIX shell runs the program by its single-quoted path.
    hook = {{"command", fmt::format("'{}' {}", executable, kHookSubcommand)}, {"type", "command"}};
  }
  return json{{"hooks", json::array({hook})}, {"matcher", kHookMatcher}};
}

std::vector<json> drop_own_hook_entries(std::vector<json> entries) {
  std::erase_if(entries, is_own_hook_entry);
  return entries;
}

Status replace_file(const fs::path& path, std::string_view bytes) {
  // The process id and a process-wide count keep every write's temporary
  // file its own, across processes too.
  static std::atomic<std::uint64_t> writes{0};
  // The temporary file lies beside its target, for example `settings.json.4211-0.tmp`, so the
  // rename stays within one filesystem and readers see either the old file or the whole new one.
  const fs::path temporary = path.string() + fmt::format(".{}-{}.tmp", ::getpid(), writes++);
  const std::error_code written = atomic_write::write_new_file(temporary, bytes);
  if (written) {
    std::error_code ec;
    fs::remove(temporary, ec);  // a half-written temporary file is of no use
    return atomic_write::write_or_explain(written, temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved at once, because building the message could change errno.
    const int err = errno;
    return fail(Error::from_errno(fmt::format("cannot replace {}", path.string()), err));
  }
  return {};
}

Result<std::size_t> apply_home_guard(const fs::path& folder) {
  GuardInputs inputs{home_guard_scope(folder), bundled_programs::current_executable(),
                     kCurrentPlatform};
  return apply_home_guard(folder, inputs);
}

// The result is the number of closed folders, whether or not the settings had to change; each
// folder stands for two rules.
Result<std::size_t> apply_home_guard(const fs::path& folder, const GuardInputs& inputs) {
  const auto rules = closed_folder_rules(true, inputs.scope.closed);
  const std::size_t count = inputs.scope.closed.size();
  const fs::path settings_path = folder / ".claude" / "settings.json";
  const fs::path marker_path = folder / ".claude" / "never-read-applied.json";

  json applied = json::object();
  const FileText marker = read_text(marker_path);
  if (marker.state == ReadState::Read) {
    // A record that is missing, unreadable or not JSON leaves no earlier rules to remove, so the
    // ones found in the settings are kept as if they were the person's.
    if (auto v = codec::parse_json_value(marker.text)) applied = std::move(*v);
  }
  // Nothing to close and nothing applied before: return without touching the folder, so no
  // `.claude` is created.
  if (rules.empty() && marker.state == ReadState::Missing) return count;

  // The person's settings: never replaced unless read whole as a JSON object.
  json settings = json::object();
  const FileText text = read_text(settings_path);
  std::string problem;
  if (text.state == ReadState::Unreadable) {
    problem = fmt::format("{} cannot be read ({})", settings_path.string(), text.problem);
  } else if (text.state == ReadState::Read) {
    auto parsed = codec::parse_json_value(text.text);
    if (!parsed) {
      problem =
          fmt::format("{} is not JSON ({})", settings_path.string(), parsed.error().display());
    } else if (!parsed->is_object()) {
      problem = fmt::format("{} is not a JSON object", settings_path.string());
    } else {
      settings = std::move(*parsed);
    }
  }
  if (!problem.empty()) {
    // Without rules only a clean-up is at stake, so a warning is enough. With rules the call must
    // fail, because launch_session relies on that to refuse the round.
    if (rules.empty()) {
      logger()->warn("home guard: {}; leaving it alone", problem);
      return count;
    }
    return fail("{}, so the home guard cannot be enforced", problem);
  }

  json hook;
  // The program's path is needed only for the hook, so a run that merely removes old rules works
  // without it.
  if (!rules.empty()) {
    if (!inputs.executable) {
      return fail(Error(inputs.executable.error())
                      .context("cannot name this binary for the home-guard hook"));
    }
    hook = QM_TRY(hook_entry(unicode::path_to_utf8_lossy(*inputs.executable), inputs.platform));
  }

  std::vector<std::string> previous;
  if (auto d = applied.find("deny"); applied.is_object() && d != applied.end() && d->is_array()) {
    for (const auto& e : *d) {
      if (e.is_string()) previous.push_back(e.get<std::string>());
    }
  }

  json doc = merged_settings(settings, previous, rules, rules.empty() ? nullptr : &hook);
  // Settings that already say the right thing are not rewritten; the record below is still
  // refreshed.
  if (doc != settings) {
    std::error_code ec;
    fs::create_directories(settings_path.parent_path(), ec);
    if (ec) return fail(Error("cannot create .claude/", ec));
    QM_TRY(replace_file(settings_path, pretty(doc)));
    logger()->info("home guard: {} folder(s) closed in {}", count, settings_path.string());
  }
  if (!rules.empty()) {
    QM_TRY(replace_file(marker_path, pretty(json{{"deny", rules}})));
  } else {
    std::error_code ec;
    // With the record gone, the next call without rules takes the early return above.
    fs::remove(marker_path, ec);
  }
  return count;
}

}  // namespace qm::home_guard
