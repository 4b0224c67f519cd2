/*
 * Decides whether permission rules may be offered to a person and prepares what surrounds that
 * offer. A recorded call goes through parse_refused_request, rules_to_offer picks its rules, and
 * decide judges rules together with the call's own command and path; the first verdict found wins.
 * add_allow_rules and remove_allow_rules work on a copy of the settings JSON, and nothing here
 * reads or writes a file. shrink_input cuts a tool input down and hide_secrets masks it;
 * rules_to_offer relies on the mark this leaves, kSecretMark, to drop rules whose real text was
 * hidden.
 */
#include "decisions/round_permission_rules.hpp"

#include <algorithm>
#include <array>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::round_permission_rules {
namespace {

using round_permission::split_rule;

// reason_text uses the verdict's number as index, so the order must follow OfferVerdict; a verdict
// past the end has no reason.
constexpr std::array<std::string_view, 5> kReasons = {
    "it would allow every command or every file",
    "it runs as the administrator",
    "it deletes folders or erases disks",
    "it touches SSH keys, keychains or GnuPG",
    "it touches the permission settings themselves",
};

// Programs that run what their arguments say: a wildcard after one of them would allow any
// command. Compared with the base name, ignoring case.
constexpr std::array<std::string_view, 26> kInterpreters = {
    "bash", "sh",  "zsh",  "fish",      "dash",   "ksh",      "pwsh",      "powershell", "cmd",
    "cmd.exe", "eval", "exec", "env", "xargs", "python", "python3", "node", "ruby", "perl",
    "osascript", "npx", "bunx", "deno", "bun", "iex", "Invoke-Expression",
};

constexpr std::array<std::string_view, 8> kPathTools = {"LS",   "Read",      "Glob",        "Grep",
                                                        "Edit", "Write", "MultiEdit", "NotebookEdit"};

// Searched in text that normalised_place has lower-cased and given forward slashes, so an entry
// with a capital or a backslash would never match.
constexpr std::array<std::string_view, 11> kSettingsPlaces = {
    ".claude/settings", "settings.local.json",     ".claude.json",           "~/.claude/",
    "~/.claude)",       ".claude/**",              ".claude/hooks",          "never-read-applied.json",
    "round-permissions.json", ".answer-token", "round-permissions-refused",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_shell_tool(std::string_view tool) { return tool == "Bash" || tool == "PowerShell"; }

std::string_view base_name(std::string_view word) {
  const auto slash = word.find_last_of("/\\");
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// The suffix must not be empty, or the loop would never end.
std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// The content of a rule without its trailing wildcards.
std::string_view rule_core(std::string_view trimmed) {
  // The order counts: ":*" goes first, since trimming "*" first would leave the colon in "git
  // push:*". "git *" loses " *", and a bare "*" ends empty, which rule_too_broad takes as covering
  // everything.
  std::string_view core = strip_repeated_suffix(trimmed, ":*");
  core = strip_repeated_suffix(core, " *");
  core = ascii::trim_end(core, "*");
  return unicode::trim_white_space(core);
}

// Expects lower case, the path notation of the rules and no trailing slash. "/c:" is the root of a
// drive. A home folder is told by its slashes: "//users/me" has three, while "//users/me/work" has
// four and is narrow enough.
bool is_home_or_root(std::string_view path) {
  if (path == "/" || path == "~") return true;
  if (path.size() == 3 && path[0] == '/' && path[2] == ':') return true;
  if (path == "$home" || path == "//home" || path == "//users" || path == "/c:/users") return true;
  if (path.starts_with("//users/") || path.starts_with("//home/") || path.starts_with("/c:/users/"))
    return std::count(path.begin(), path.end(), '/') == 3;
  return false;
}

bool shell_rule_too_broad(std::string_view trimmed, std::string_view core) {
  // Without a wildcard the rule allows one exact command, whatever the program.
  if (!contains(trimmed, "*")) return false;
  const auto words = unicode::split_white_space(core);
  if (words.empty()) return false;
  const std::string_view first = base_name(words.front());
  for (const auto name : kInterpreters)
    if (ascii::equals_ignoring_case(first, name)) return true;
  // "sudo -u app" is three words and names no program yet; a fourth, as in "sudo -u app
  // systemctl", ties the rule to one.
  return first == "sudo" && words.size() < 4;
}

bool path_rule_too_broad(std::string_view core) {
  std::string_view path = ascii::trim_end(core, "/");
  path = strip_repeated_suffix(path, "/**");
  path = ascii::trim_end(path, "/");
  if (path.empty()) return true;
  return is_home_or_root(ascii::to_lower(path));
}

bool rule_too_broad(std::string_view rule) {
  const auto split = split_rule(rule);
  // A bare tool name allows every use of that tool; only names with the mcp__ prefix pass.
  if (!split.content) return !split.tool.starts_with("mcp__");
  const std::string_view trimmed = unicode::trim_white_space(*split.content);
  const std::string_view core = rule_core(trimmed);
  if (core.empty()) return true;
  if (is_shell_tool(split.tool)) return shell_rule_too_broad(trimmed, core);
  if (std::find(kPathTools.begin(), kPathTools.end(), split.tool) != kPathTools.end())
    return path_rule_too_broad(core);
  return false;
}

std::string normalised_place(std::string_view text) {
  std::string out = ascii::to_lower(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Settings come before secrets, so a text that touches both gets the settings verdict.
std::optional<OfferVerdict> protected_place(std::string_view raw, std::span<const std::string> folders) {
  const std::string text = normalised_place(raw);
  for (const auto place : kSettingsPlaces)
    if (contains(text, place)) return OfferVerdict::TouchesPermissionSettings;
  // "~/.claude" at the very end has neither the "/" nor the ")" that the entries in
  // kSettingsPlaces ask for.
  if (text.ends_with("~/.claude")) return OfferVerdict::TouchesPermissionSettings;
  for (const auto& folder : folders) {
    // An empty folder, or "/" once trimmed, is skipped: every text contains the empty string, so
    // everything would be refused.
    const std::string place = normalised_place(ascii::trim_end(folder, "/\\"));
    if (!place.empty() && contains(text, place)) return OfferVerdict::TouchesPermissionSettings;
  }
  if (contains(text, "/.ssh") || text.starts_with(".ssh") || contains(text, "~/.ssh") || contains(text, " .ssh") ||
      contains(text, "library/keychains") || contains(text, ".gnupg"))
    return OfferVerdict::TouchesSecrets;
  // The keychain tool counts only together with one of these verbs; a word such as "export" is
  // ordinary elsewhere.
  if (contains(text, "security ")) {
    for (const auto verb :
         {"find-generic-password", "find-internet-password", "dump-keychain", "export", "unlock-keychain"})
      if (contains(text, verb)) return OfferVerdict::TouchesSecrets;
  }
  return std::nullopt;
}

struct SudoWords {
  std::optional<std::string_view> user;
  std::optional<std::string_view> command;
  bool login = false;  // -i, -s, --login, --shell
};

// Reads up to the command or a login option. In "sudo -n -u app ls -l" it skips "-n", takes "app"
// as user and "ls" as command, and leaves "-l" unread.
SudoWords read_sudo(const std::vector<std::string_view>& words) {
  SudoWords out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto word = words[i];
    if (!word.starts_with('-')) {
      out.command = word;
      break;
    }
    if (word == "-u") {
      if (i + 1 < words.size()) out.user = words[++i];
    } else if (word == "-i" || word == "-s" || word == "--login" || word == "--shell") {
      out.login = true;
      break;
    }
  }
  return out;
}

bool runs_as_administrator(std::string_view text, const std::vector<std::string_view>& words) {
  const std::string_view first = base_name(words.front());
  for (const auto name : {"su", "doas", "runas", "gsudo", "pkexec", "runas.exe"})
    if (first == name) return true;
  if (first == "sudo") {
    const SudoWords sudo = read_sudo(words);
    // sudo without a user means root, and a login shell leaves the commands open.
    if (sudo.login || !sudo.user) return true;
    if (*sudo.user == "root" || *sudo.user == "0" || *sudo.user == "#0") return true;
    // A sudo or su started as another user can change the user again, so the named user settles
    // nothing.
    return sudo.command && (*sudo.command == "sudo" || *sudo.command == "su");
  }
  // PowerShell raises rights through Start-Process with -Verb RunAs, which may stand anywhere in
  // the command.
  const std::string lower = ascii::to_lower(text);
  return contains(lower, "start-process") && contains(lower, "-verb runas");
}

std::optional<std::string> destructive_command_word(const std::vector<std::string_view>& words) {
  const std::string first = ascii::to_lower(base_name(words.front()));
  if (first != "sudo") return first;
  std::optional<std::string_view> user;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // Takes the user's name along with "-u", so "sudo -u app rm -r build" yields "rm", not "app".
    if (words[i] == "-u" && i + 1 < words.size()) {
      user = words[++i];
      continue;
    }
    if (words[i].starts_with('-') || (user && words[i] == *user)) continue;
    return ascii::to_lower(words[i]);
  }
  return std::nullopt;
}

bool deletes_or_erases(const std::vector<std::string_view>& raw_words) {
  const auto command = destructive_command_word(raw_words);
  if (!command) return false;
  std::vector<std::string> words;
  for (const auto word : raw_words) words.push_back(ascii::to_lower(word));
  const auto any_word = [&](auto test) { return std::any_of(words.begin(), words.end(), test); };
  const std::string_view c = *command;
  // rm counts only when recursive. Lower-casing makes "-R" and "-r" alike, and the test for "--"
  // keeps "--force" from counting for its "r".
  if (c == "rm")
    return any_word([](const std::string& w) {
      return w == "--recursive" || (w.starts_with('-') && !w.starts_with("--") && contains(w, "r"));
    });
  // Covers "-r", longer forms such as "-Recurse" and the "/s" of cmd; without one of them the
  // deletion passes.
  if (c == "rd" || c == "ri" || c == "del" || c == "rmdir" || c == "remove-item")
    return any_word([](const std::string& w) { return (w.size() >= 2 && w.starts_with("-r")) || w == "/s"; });
  for (const auto eraser :
       {"dd", "mkfs", "shred", "fdisk", "format", "wipefs", "diskpart", "clear-disk", "format-volume"})
    if (c == eraser) return true;
  // Only verbs that erase or repartition count, so "diskutil list" passes.
  if (c == "diskutil")
    return any_word([](const std::string& w) {
      return w.starts_with("erase") || w.starts_with("zero") || w.starts_with("partition") ||
             w.starts_with("secureerase");
    });
  return c.size() >= 5 && c.starts_with("mkfs.");
}

bool is_suggestion_for_allow(const nlohmann::json& suggestion) {
  if (!suggestion.is_object()) return false;
  const auto type = suggestion.find("type");
  if (type == suggestion.end() || !type->is_string() || type->get_ref<const std::string&>() != "addRules")
    return false;
  const auto behavior = suggestion.find("behavior");
  // Without a behavior, or with one that is no string, the suggestion counts as an allow.
  return behavior == suggestion.end() || !behavior->is_string() ||
         behavior->get_ref<const std::string&>() == "allow";
}

std::optional<std::string> trimmed_text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return unicode::trimmed_or_none(found->get_ref<const std::string&>());
}

// ---- secrets ------------------------------------------------------------

constexpr std::array<std::string_view, 7> kSecretHeaders = {
    "proxy-authorization", "authorization", "set-cookie", "cookie", "x-api-key", "api-key", "x-auth-token"};
// Matched as parts of a lower-cased name, so "--db-password" and "github_token" are both found.
constexpr std::array<std::string_view, 9> kSecretNameParts = {
    "password", "passwd", "token", "secret", "api-key", "api_key", "apikey", "access-key", "private-key"};
// In upper case, as secret_variable raises the name before it looks: "my_token" is tested as
// "MY_TOKEN".
constexpr std::array<std::string_view, 5> kSecretVariableParts = {"KEY", "TOKEN", "SECRET", "PASSWORD", "PASSWD"};
constexpr std::array<std::string_view, 4> kAuthSchemes = {"bearer ", "basic ", "token ", "digest "};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool secret_name(std::string_view lower_name) {
  return std::any_of(kSecretNameParts.begin(), kSecretNameParts.end(),
                     [&](std::string_view part) { return contains(lower_name, part); });
}

bool secret_variable(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  std::string upper;
  for (const char c : name) {
    // A shell variable's name has no hyphen, though is_name_char lets one through.
    if (!is_name_char(c) || c == '-') return false;
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::any_of(kSecretVariableParts.begin(), kSecretVariableParts.end(),
                     [&](std::string_view part) { return contains(upper, part); });
}

// Where a value that starts at `start` ends: its closing quote, else the next
// white space.
std::size_t value_end(std::string_view text, std::size_t start) {
  if (start < text.size() && is_quote(text[start])) {
    // The closing quote belongs to the value; without one the value runs to the end of the text.
    const auto close = text.find(text[start], start + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  std::size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  return end;
}

std::string hide_header_values(std::string_view text) {
  const std::string lower = ascii::to_lower(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Finds the earliest header at or after "at". A name must begin a word, so the "cookie" inside
    // "set-cookie" is passed over, and a colon must follow it. Offsets found in the lower-cased
    // copy are used on the original text, which works because lower-casing ASCII keeps the length.
    std::size_t best = std::string_view::npos, best_length = 0;
    for (const auto header : kSecretHeaders) {
      for (std::size_t found = lower.find(header, at); found != std::string::npos;
           found = lower.find(header, found + 1)) {
        const std::size_t colon = found + header.size();
        const bool starts_word = found == 0 || !is_name_char(lower[found - 1]);
        if (starts_word && colon < lower.size() && lower[colon] == ':') {
          if (found < best) best = found, best_length = header.size();
          break;
        }
      }
    }
    if (best == std::string_view::npos) break;
    std::size_t start = best + best_length + 1;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    std::size_t end = start;
    // In -H "Cookie: a=1; b=2" the quote before the name bounds the value, so what follows the
    // blank is hidden too. npos is the largest size_t, so std::min falls back to the end of the
    // text when no quote or line break follows.
    if (best > 0 && is_quote(text[best - 1])) {
      const auto close = text.find(text[best - 1], start);
      const auto line_end = text.find('\n', start);
      end = std::min({close, line_end, text.size()});
    } else {
      // Without quotes, "Authorization: Bearer abc" keeps "Bearer " and masks "abc".
      for (const auto scheme : kAuthSchemes)
        if (std::string_view(lower).substr(start).starts_with(scheme)) start += scheme.size();
      end = start;
      while (end < text.size() && !is_space(text[end])) ++end;
    }
    out.append(text.substr(copied, start - copied));
    if (end > start) out.append(kSecretMark);
    copied = end;
    // Lies past the header just handled, so the loop ends.
    at = std::max(end, start);
  }
  out.append(text.substr(copied));
  return out;
}

std::string hide_url_passwords(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (auto scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    std::size_t end = start;
    while (end < text.size() && !is_space(text[end]) && !is_quote(text[end]) && text[end] != '/' &&
           text[end] != '?' && text[end] != '#')
      ++end;
    const std::string_view authority = text.substr(start, end - start);
    // The last "@" ends the password and the first colon begins it, so both signs may occur
    // inside: "me:a@b:c@host" becomes "me:", the mark and "@host".
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(text.substr(copied, start + colon + 1 - copied));
    out.append(kSecretMark);
    copied = start + at;
  }
  out.append(text.substr(copied));
  return out;
}

std::string hide_option_and_variable_values(std::string_view text) {
  std::string out;
  bool value_follows = false;
  for (std::size_t i = 0; i < text.size();) {
    if (is_space(text[i])) {
      out += text[i++];
      continue;
    }
    // The word after a secret option without "=" is masked whatever it looks like: "--token abc"
    // becomes "--token" and the mark.
    if (value_follows) {
      value_follows = false;
      out.append(kSecretMark);
      i = value_end(text, i);
      continue;
    }
    std::size_t word_end = i;
    while (word_end < text.size() && !is_space(text[word_end])) ++word_end;
    const std::string_view word = text.substr(i, word_end - i);
    const auto equals = word.find('=');
    bool secret = false;
    // Options are judged by their name without dashes, other words only as an assignment:
    // "API_KEY=abc run" loses "abc" and keeps "run".
    if (word.starts_with('-')) {
      secret = secret_name(ascii::to_lower(ascii::trim_start(word.substr(0, equals), "-")));
    } else if (equals != std::string_view::npos && equals > 0) {
      secret = secret_variable(word.substr(0, equals));
    }
    if (secret && equals == std::string_view::npos) {
      value_follows = true;
    } else if (secret) {
      out.append(word.substr(0, equals + 1));
      out.append(kSecretMark);
      // Measured from behind the "=", so the quoted value in --password="a b" goes whole although
      // the word ended at the blank.
      i = value_end(text, i + equals + 1);
      continue;
    }
    out.append(word);
    i = word_end;
  }
  return out;
}

bool secret_member(std::string_view key) {
  const std::string lower = ascii::to_lower(key);
  // Header names must match whole here; the two tests below look for parts.
  if (std::find(kSecretHeaders.begin(), kSecretHeaders.end(), lower) != kSecretHeaders.end()) return true;
  return secret_name(lower) || secret_variable(key);
}

}  // namespace

std::string_view reason_text(OfferVerdict verdict) {
  const auto index = static_cast<std::size_t>(verdict);
  return index < kReasons.size() ? kReasons[index] : std::string_view{};
}

// The checks run in a fixed order and the first hit decides. "Bash(sudo -u root ls)" has no
// wildcard, so it is not too broad; if it touches no protected place, it ends as
// RunsAsAdministrator.
OfferVerdict decide(const std::vector<std::string>& rules, const RefusedRequest& request,
                    std::span<const std::string> protected_folders) {
  // The command and the path are judged next to the rules: even with no rules at all they can
  // bring a refusal.
  std::vector<std::string> texts(rules.begin(), rules.end());
  const auto command = round_permission::shell_command(request);
  if (command) texts.emplace_back(*command);
  if (auto path = round_permission::request_path(request)) texts.push_back(std::string(unicode::trim_white_space(*path)));

  for (const auto& rule : rules)
    if (rule_too_broad(rule)) return OfferVerdict::TooBroad;

  for (const auto& text : texts)
    if (auto place = protected_place(text, protected_folders)) return *place;

  // Views into the rules and the request, both of which outlive this list.
  std::vector<std::string_view> shell_texts;
  for (const auto& rule : rules) {
    const auto split = split_rule(rule);
    if (is_shell_tool(split.tool) && split.content) shell_texts.push_back(*split.content);
  }
  if (command) shell_texts.push_back(*command);
  for (const auto text : shell_texts) {
    const auto words = unicode::split_white_space(text);
    // runs_as_administrator reads the first word, which a blank text does not have.
    if (words.empty()) continue;
    if (runs_as_administrator(text, words)) return OfferVerdict::RunsAsAdministrator;
    if (deletes_or_erases(words)) return OfferVerdict::DeletesOrErases;
  }
  return OfferVerdict::Offerable;
}

std::optional<RefusedRequest> parse_refused_request(const nlohmann::json& line) {
  if (!line.is_object()) return std::nullopt;
  auto tool = trimmed_text(line, "tool_name");
  if (!tool) return std::nullopt;
  RefusedRequest request;
  request.tool_name = std::move(*tool);
  const auto input = line.find("tool_input");
  // A missing input becomes null, not the empty object of the default; the readers in
  // round_permission treat both as holding no strings.
  request.tool_input = input == line.end() ? nlohmann::json() : *input;
  const auto suggestions = line.find("permission_suggestions");
  if (suggestions != line.end()) request.permission_suggestions = suggested_rules(*suggestions);
  return request;
}

std::vector<std::string> suggested_rules(const nlohmann::json& suggestions) {
  std::vector<std::string> rules;
  if (!suggestions.is_array()) return rules;
  for (const auto& suggestion : suggestions) {
    // An entry of another shape is skipped and the rest still count.
    if (!is_suggestion_for_allow(suggestion)) continue;
    const auto listed = suggestion.find("rules");
    if (listed == suggestion.end() || !listed->is_array()) continue;
    for (const auto& rule : *listed) {
      if (!rule.is_object()) continue;
      const auto tool = trimmed_text(rule, "toolName");
      if (!tool) continue;
      const auto content = trimmed_text(rule, "ruleContent");
      // {"toolName":"Bash","ruleContent":"npm test"} becomes "Bash(npm test)"; without content the
      // bare "Bash" stays. Repeats are dropped and the first keeps its place.
      std::string text = content ? *tool + "(" + *content + ")" : *tool;
      if (std::find(rules.begin(), rules.end(), text) == rules.end()) rules.push_back(std::move(text));
    }
  }
  return rules;
}

std::optional<std::vector<std::string>> rules_to_offer(const RefusedRequest& request) {
  // A rule that held a secret before the hook replaced it would allow
  // something else than the person can see: it is never offered.
  std::vector<std::string> offered;
  for (const auto& rule : request.permission_suggestions)
    if (!holds_hidden_secret(rule)) offered.push_back(rule);
  // The narrowest rule is worked out only when no suggestion is left. The result is none or a list
  // with at least one rule.
  if (!offered.empty()) return offered;
  auto narrowest = round_permission::narrowest_rule(request);
  if (!narrowest || holds_hidden_secret(*narrowest)) return std::nullopt;
  return std::vector<std::string>{std::move(*narrowest)};
}

// Gives the text that card_slug hashes for the same rules, separator included.
std::string join_rules(const std::vector<std::string>& rules) {
  std::string joined;
  for (const auto& rule : rules) {
    if (!joined.empty()) joined += " && ";
    joined += rule;
  }
  return joined;
}

bool all_rules_allowed(const nlohmann::json& settings, const std::vector<std::string>& rules) {
  // An empty list counts as not allowed, where std::all_of alone would say true.
  if (rules.empty() || !settings.is_object()) return false;
  const auto permissions = settings.find("permissions");
  if (permissions == settings.end() || !permissions->is_object()) return false;
  const auto allow = permissions->find("allow");
  if (allow == permissions->end() || !allow->is_array()) return false;
  std::vector<std::string_view> listed;
  for (const auto& item : *allow)
    if (item.is_string()) listed.emplace_back(item.get_ref<const std::string&>());
  if (listed.empty()) return false;
  // Compares whole texts: a listed "Bash(npm:*)" does not count for "Bash(npm test)".
  return std::all_of(rules.begin(), rules.end(), [&](const std::string& rule) {
    return std::find(listed.begin(), listed.end(), rule) != listed.end();
  });
}

std::optional<nlohmann::json> add_allow_rules(nlohmann::json settings, const std::vector<std::string>& rules) {
  if (!settings.is_object()) return std::nullopt;
  // operator[] adds a missing key as null, so a missing and a null member are both filled in. A
  // member of another type returns none instead of being overwritten.
  auto& permissions = settings["permissions"];
  if (permissions.is_null()) permissions = nlohmann::json::object();
  if (!permissions.is_object()) return std::nullopt;
  auto& allow = permissions["allow"];
  if (allow.is_null()) allow = nlohmann::json::array();
  if (!allow.is_array()) return std::nullopt;
  for (const auto& rule : rules) {
    // Searches the growing list, so a rule named twice is added once.
    const bool listed = std::any_of(allow.begin(), allow.end(), [&](const nlohmann::json& item) {
      return item.is_string() && item.get_ref<const std::string&>() == rule;
    });
    if (!listed) allow.push_back(rule);
  }
  return settings;
}

std::optional<nlohmann::json> remove_allow_rules(nlohmann::json settings, const std::vector<std::string>& rules) {
  if (!settings.is_object()) return std::nullopt;
  const auto permissions = settings.find("permissions");
  // Nothing to remove is no failure: the settings come back unchanged, and none is left for
  // settings that are no object.
  if (permissions == settings.end() || !permissions->is_object()) return settings;
  const auto allow = permissions->find("allow");
  if (allow != permissions->end() && allow->is_array()) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : *allow) {
      const bool removed = item.is_string() && std::find(rules.begin(), rules.end(),
                                                         item.get_ref<const std::string&>()) != rules.end();
      if (!removed) kept.push_back(item);
    }
    // Emptied containers go too, so adding a rule to {} and removing it again gives {}.
    if (kept.empty()) permissions->erase("allow");
    else *allow = std::move(kept);
  }
  if (permissions->empty()) settings.erase("permissions");
  return settings;
}

nlohmann::json shrink_input(const nlohmann::json& input) {
  constexpr std::size_t kMaxCharacters = 2000;
  constexpr std::size_t kMaxItems = 50;
  if (input.is_string()) {
    const auto& text = input.get_ref<const std::string&>();
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < kMaxCharacters; ++count) {
      // Counts UTF-8 sequences, so the cut falls between characters; a length of 0 steps one byte
      // to keep the loop moving.
      const std::size_t length = unicode::utf8_sequence_length(text, at);
      at += length == 0 ? 1 : length;
    }
    return at >= text.size() ? input : nlohmann::json(text.substr(0, at));
  }
  if (input.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < input.size() && i < kMaxItems; ++i) out.push_back(shrink_input(input[i]));
    return out;
  }
  if (input.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : input.items()) {
      // Dropped at every depth, as the recursion comes back here. The keys that request_path and
      // shell_command read are kept.
      if (key == "edits" || key == "new_string" || key == "old_string" || key == "content") continue;
      out[key] = shrink_input(value);
    }
    return out;
  }
  return input;
}

std::string hide_secrets(std::string_view text) {
  // Each pass works on the result of the one before, so one command can lose a header value, a URL
  // password and an option value.
  return hide_option_and_variable_values(hide_url_passwords(hide_header_values(text)));
}

nlohmann::json hide_secrets(const nlohmann::json& value) {
  if (value.is_string()) return hide_secrets(std::string_view(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(hide_secrets(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      // A string under a telling key is masked whole, because its text alone may show nothing, as
      // in {"password":"abc"}. Other members are searched deeper.
      out[key] = member.is_string() && secret_member(key) ? nlohmann::json(kSecretMark) : hide_secrets(member);
    }
    return out;
  }
  return value;
}

bool holds_hidden_secret(std::string_view rule) { return contains(rule, kSecretMark); }

}  // namespace qm::round_permission_rules
