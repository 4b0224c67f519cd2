/*
 * Answers two agent hooks and installs the codex engine through npm. For the tool-call hook,
 * never_read_hook turns the JSON input into a path or command, tests it against the closed home
 * folders and the permissions record, and yields a deny object or nothing; run_never_read_hook
 * only adds the streams and the project folder. The refused-round hook hands its input to
 * round_permissions and turns a failure into a line of text. The installer runs in strict order: a
 * new enough Node.js, then npm, then a search for the installed binary. The functions share no
 * state between calls.
 */
#include "cli/agent_commands.hpp"

#include <cstdlib>
#include <iostream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "decisions/agent_hook_rules.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"
#include "services/agents/home_guard.hpp"
#include "services/agents/round_permissions.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/process.hpp"

namespace qm::agent_commands {
namespace {

constexpr std::string_view kUnreadable = "The home-guard hook could not read this command, so it is refused.";
constexpr std::string_view kPermissionsRecord =
    "That file is the app's record of what the person allowed on a card. Only the app writes it. Do not change it "
    "another way; ask the person with a card.";

// Indexing the null value creates the nested objects, and ordered_json writes the keys in the
// order they are set here.
std::string refusal(std::string_view reason) {
  nlohmann::ordered_json out;
  out["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
  out["hookSpecificOutput"]["permissionDecision"] = "deny";
  out["hookSpecificOutput"]["permissionDecisionReason"] = std::string(reason);
  return codec::write_ordered_json(out);
}

std::string home_refusal(std::string_view folder) {
  return refusal(fmt::format(
      "{} is one of the person's own home folders, closed to this agent. Do not open it another way. Read only the "
      "vault and the paths a map names; if you need a file from there, ask the person with a card where it is.",
      folder));
}

// A value that is no object, a missing key and a value that is no string all give empty text, so
// callers can ask for a key without testing the input's shape first.
std::string text_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An unset variable and one that is not valid UTF-8 both count as no project. An empty one is
// passed on as an empty string.
std::optional<std::string> project_folder() {
  const char* dir = std::getenv("CLAUDE_PROJECT_DIR");
  if (!dir || !unicode::is_valid_utf8(dir)) return std::nullopt;
  return std::string(dir);
}

std::string read_all(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Input that is not JSON is refused; a tool outside the three groups below gets no decision. The
// closed folders are worked out once, before the tool is looked at, and each group then reduces
// its own arguments to one string to check.
std::optional<std::string> never_read_hook(std::string_view input, const std::optional<std::string>& project) {
  const std::string home = home_guard::home_folder_text();
  auto parsed = codec::parse_json_value(input);
  if (!parsed) return refusal(kUnreadable);
  const std::string cwd = text_at(*parsed, "cwd");
  // The project folder sets the scope, and an empty one counts as absent: with project "" and cwd
  // "/v" the scope is "/v". The checks below still get cwd itself, whichever was chosen.
  const std::string scope_folder = project && !project->empty() ? *project : cwd;
  std::vector<std::string> folders;
  for (const auto& closed : home_guard::home_guard_scope(scope_folder).closed) folders.push_back(closed.path);
  const std::string tool = text_at(*parsed, "tool_name");
  const nlohmann::json empty = nlohmann::json::object();
  // Both arms are lvalues, so the reference binds without a copy; that is why the empty object has
  // a name. Testing contains() first keeps operator[] from inserting a null under a missing key.
  const nlohmann::json& tool_input =
      parsed->is_object() && parsed->contains("tool_input") ? (*parsed)["tool_input"] : empty;
  if (tool == "Bash" || tool == "PowerShell") {
    const std::string command = text_at(tool_input, "command");
    // Tested before the home folders, so a command that touches both gets the answer about the
    // record.
    if (agent_hook_rules::mentions_round_permissions(command)) return refusal(kPermissionsRecord);
    if (auto hit = agent_hook_rules::check_command(command, cwd, home, folders)) return home_refusal(*hit);
  } else if (tool == "Glob" || tool == "Grep") {
    std::string path = text_at(tool_input, "path");
    // A search without a path is judged as one of the current folder.
    if (!tool_input.is_object() || !tool_input.contains("path")) path = cwd;
    // The path is put in the form of a shell command so that check_command can judge it, for
    // example ls '/home/ann/My Files'. The quotes keep a path with spaces one word.
    if (auto hit = agent_hook_rules::check_command(fmt::format("ls '{}'", path), cwd, home, folders))
      return home_refusal(*hit);
  } else if (tool == "Read" || tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit") {
    std::string path = text_at(tool_input, "file_path");
    if (path.empty()) path = text_at(tool_input, "notebook_path");
    // Read is left out here: only the tools that change a file are refused the record. The folder
    // check below applies to Read as well.
    if (tool != "Read" && agent_hook_rules::mentions_round_permissions(path)) return refusal(kPermissionsRecord);
    if (auto hit = agent_hook_rules::check_path(path, cwd, home, folders)) return home_refusal(*hit);
  }
  return std::nullopt;
}

// A refusal is still a successful run: the decision travels in the printed JSON, not in the
// status. Only a failed read of the stream gives an error.
Status run_never_read_hook(std::istream& in, std::ostream& out) {
  const std::string input = read_all(in);
  if (in.bad()) return fail("Failed to read the hook's input");
  if (auto decision = never_read_hook(input, project_folder())) out << *decision << "\n" << std::flush;
  return {};
}

// Nothing is handed to round_permissions when the stream is bad.
int run_round_refused_hook(std::istream& in, std::ostream& err) {
  const std::string input = read_all(in);
  // The hook's own echo prints the deny whatever happens here: a failure is
  // told on stderr and the exit is 0.
  const Status recorded = in.bad() ? Status(fail(Error::from_errno("cannot read the hook's input", EIO)))
                                   : round_permissions::round_refused_hook(input, project_folder());
  if (!recorded) err << "round-refused-hook: not recorded: " << recorded.error().display() << "\n" << std::flush;
  return 0;
}

// "v22.3.0\n" gives the digits "22" and is returned as "v22.3.0", with its "v"; "v21.7.1" gives
// none. Text with no digits before the first dot, or with another character among them, gives none
// too.
std::optional<std::string> usable_node_version(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  std::string text = unicode::to_utf8_lossy(*output);
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  else if (text.ends_with('\n')) text.pop_back();
  std::string trimmed(unicode::trim_white_space(text));
  std::string_view digits = trimmed;
  if (digits.starts_with('v')) digits.remove_prefix(1);
  digits = digits.substr(0, digits.find('.'));
  if (digits.empty()) return std::nullopt;
  unsigned long major = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    major = major * 10 + static_cast<unsigned long>(c - '0');
    // Stops a long run of digits before it can overflow. What follows is not looked at, since the
    // number is already far above the limit.
    if (major > 100000) break;
  }
  if (major <= 21) return std::nullopt;
  return trimmed;
}

// Exits with 2 for another engine, 1 when a step here fails, and npm's own code when npm reports a
// failure.
int run_install_engine(std::string_view engine, std::ostream& out, std::ostream& err) {
  if (engine != "codex") {
    err << fmt::format("install-engine: only `codex` is installed this way (asked for `{}`)\n", engine) << std::flush;
    return 2;
  }
  out << "Getting Node.js ready (needed to install Codex)…\n" << std::flush;
  // The machine's own Node.js, when it is new enough.
  std::optional<std::string> version_output;
  // No node on the machine, a run that fails and an empty output all leave version_output unset,
  // so they end in the one message below.
  if (auto node = agent_lookup::which("node")) {
    process::RunOptions options;
    options.time_limit = std::chrono::seconds(30);
    if (auto ran = process::run(*node, {"--version"}, options); ran && !ran->stdout_text.empty())
      version_output = ran->stdout_text;
  }
  if (!usable_node_version(version_output)) {
    err << "Could not get Node.js: Setup(\"no Node.js 22 or newer on this machine, and no private runtime in this build\")\n"
        << std::flush;
    return 1;
  }
  process::SpawnOptions options;
  options.stdin_mode = process::Stdio::Inherit;
  options.stdout_mode = process::Stdio::Inherit;
  options.stderr_mode = process::Stdio::Inherit;
  // Flushed before npm starts, because npm writes straight to the inherited handles and its output
  // could otherwise come first.
  out << "Installing Codex…\n" << std::flush;
  const auto npm_program = agent_lookup::which("npm");
  if (!npm_program) {
    err << "Could not run npm: No such file or directory\n" << std::flush;
    return 1;
  }
  auto npm = process::spawn(*npm_program, {"install", "-g", "@openai/codex"}, options);
  if (!npm) {
    err << fmt::format("Could not run npm: {}\n", npm.error().display()) << std::flush;
    return 1;
  }
  auto status = npm->wait();
  if (!status) {
    err << fmt::format("Could not run npm: {}\n", status.error().display()) << std::flush;
    return 1;
  }
  if (!status->success()) {
    // A process that ended without an exit code counts as 1. The return below also turns 0 into 1,
    // so a failed npm cannot look like a success.
    const int code = status->code.value_or(1);
    err << fmt::format("npm exited exit code: {}\n", code) << std::flush;
    return code == 0 ? 1 : code;
  }
  // npm's success alone is not enough: the exit is 0 only when the binary can be found.
  if (auto codex = agent_lookup::find_agent_binary("codex")) {
    out << fmt::format("Codex is installed: {}\n", *codex) << std::flush;
    return 0;
  }
  err << "npm finished, but Codex was not found afterwards.\n" << std::flush;
  return 1;
}

}  // namespace qm::agent_commands
