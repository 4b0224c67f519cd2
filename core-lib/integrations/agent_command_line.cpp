/*
 * Builds the shell text that starts an agent session, together with the settings document and the
 * prompt it is given. Smaller helpers return ready-made shell words or flags, the two command
 * builders assemble them for the chosen backend, and `typed_line` puts exports and PATH in front.
 * Quoting happens once, where a raw value enters: `prompt_word` and `extra_arguments` arrive as
 * finished shell text and are inserted untouched. The functions keep no state.
 */
#include "integrations/agent_command_line.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/user_dirs.hpp"

namespace qm::agent_command_line {
namespace {

constexpr std::string_view kRefusalMessage =
    "Nobody is watching this session, so nothing that needs a yes from a person can be approved "
    "here. The app notes what was refused and may ask the person on a card whether rounds may do "
    "it from now on, so do not ask them about it yourself. Carry on without it: work from what you "
    "can already read, and say in your report what you could not check.";

constexpr std::string_view kEntitySentence =
    "`list_people_entities` / `list_places_entities` / `list_group_entities` answer for those "
    "entity types directly, already summarised. ";

// A blank program falls back to the bare name, which the shell then looks up through its PATH; a
// known path is quoted as given, untrimmed.
std::string ollama_word(const ClaudeLaunchSpec& spec) {
  if (unicode::trim_white_space(spec.ollama_program).empty()) return "ollama";
  return quote(spec.ollama_program);
}

}  // namespace

// Nothing is special inside single quotes except the quote itself, so each one closes the word,
// adds an escaped quote and opens it again. Empty text gives '', which still counts as an
// argument.
std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Only the value is quoted; the name must already be a valid shell variable name.
std::string export_assignment(std::string_view name, std::string_view value) {
  return fmt::format("export {}={}", name, quote(value));
}

// The outer double quotes keep the content one argument, without word splitting or globbing. The
// path has its own single quotes, which work there because quoting starts afresh inside $( ). The
// shell drops line feeds at the end of the content.
std::string file_content_word(std::string_view path) {
  return fmt::format("\"$(cat {})\"", quote(path));
}

// Empty entries are left out because an empty element in PATH means the current directory.
std::string path_prefix(const std::vector<std::optional<std::string>>& folders) {
  std::vector<std::string> kept;
  for (const auto& f : folders)
    if (f && !f->empty()) kept.push_back(*f);
  return fmt::format("{}", fmt::join(kept, ":"));
}

// With an empty prefix the folder stands alone, so that no trailing ":" adds an empty PATH
// element.
std::string prepend_path(std::string_view prefix, const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return std::string(prefix);
  if (prefix.empty()) return *folder;
  return fmt::format("{}:{}", *folder, prefix);
}

std::optional<std::string> daemon_folder() {
  auto dir = bundled_programs::executable_dir();
  if (!dir) return std::nullopt;
  auto text = unicode::path_to_utf8_lossy(*dir);
  if (text.empty()) return std::nullopt;
  return text;
}

// The leading blank lets the result be appended straight to `extra_arguments`.
std::string settings_argument(std::string_view settings) {
  if (settings.empty()) return {};
  return " --settings " + quote(settings);
}

// The id is inserted without quotes, so it has to be a plain word.
std::string session_id_flag(std::string_view id) {
  return fmt::format(" --session-id {}", id);
}

// The Ollama form passes its own options first and Claude's after "--". No blank stands before
// `extra_arguments` since each argument brings its own. `prompt_word` must not be quoted here, or
// the shell would pass the text of the $(cat ...) instead of the file's content.
std::string claude_round_command(const ClaudeLaunchSpec& spec) {
  switch (spec.backend) {
    case ClaudeBackend::OllamaLocal:
    case ClaudeBackend::OllamaCloud:
      return fmt::format("OLLAMA_HOST=127.0.0.1:{} {} launch claude --model {} -- --permission-mode {}{} {}",
                         spec.ollama_port, ollama_word(spec), quote(spec.ollama_model),
                         quote(spec.permission_mode), spec.extra_arguments, spec.prompt_word);
    case ClaudeBackend::SwiftlmLocal:
      return fmt::format("ANTHROPIC_BASE_URL={} CLAUDE_LOCAL_MODEL={} {} --permission-mode {}{} {}",
                         quote(spec.base_url), quote(spec.swiftlm_model), quote(spec.agent_command),
                         quote(spec.permission_mode), spec.extra_arguments, spec.prompt_word);
    case ClaudeBackend::Anthropic:
      break;
  }
  return fmt::format("{} --permission-mode {}{} {}", quote(spec.agent_command),
                     quote(spec.permission_mode), spec.extra_arguments, spec.prompt_word);
}

std::string claude_interactive_command(const ClaudeLaunchSpec& spec) {
  switch (spec.backend) {
    case ClaudeBackend::OllamaLocal:
    case ClaudeBackend::OllamaCloud:
      // The "--" is added only when arguments follow it: " --session-id 7" becomes " --
      // --session-id 7".
      return fmt::format("OLLAMA_HOST=127.0.0.1:{} {} launch claude --model {}{}", spec.ollama_port,
                         ollama_word(spec), quote(spec.ollama_model),
                         spec.extra_arguments.empty() ? "" : " --" + spec.extra_arguments);
    case ClaudeBackend::SwiftlmLocal:
      return fmt::format("ANTHROPIC_BASE_URL={} CLAUDE_LOCAL_MODEL={} {}{}", quote(spec.base_url),
                         quote(spec.swiftlm_model), quote(spec.agent_command), spec.extra_arguments);
    case ClaudeBackend::Anthropic:
      break;
  }
  return quote(spec.agent_command) + spec.extra_arguments;
}

// The prefix is single-quoted but "$PATH" is double-quoted, so that the shell still expands its
// own value: prefix /a gives export PATH='/a':"$PATH". An empty prefix leaves PATH alone. The ";"
// separators let the command run even if an export fails.
std::string typed_line(const std::vector<std::pair<std::string, std::string>>& exports,
                       std::string_view path_prefix, std::string_view command) {
  std::string line;
  for (const auto& [name, value] : exports) line += export_assignment(name, value) + "; ";
  if (!path_prefix.empty()) line += fmt::format("export PATH={}:\"$PATH\"; ", quote(path_prefix));
  line += command;
  return line;
}

std::string refusal_json() {
  nlohmann::json refusal = {
      {"hookSpecificOutput",
       {{"hookEventName", "PermissionRequest"},
        {"decision", {{"behavior", "deny"}, {"message", std::string(kRefusalMessage)}}}}}};
  return codec::write_json_value(refusal);
}

// Text that is blank or does not parse starts from an empty object, so the hook is installed all
// the same. Existing "hooks" are replaced as a whole, not merged, and "crossSessionInbound" is
// overwritten.
std::string unattended_settings(std::string_view settings, const std::optional<std::string>& program) {
  nlohmann::json root = nlohmann::json::object();
  const auto trimmed = unicode::trim_white_space(settings);
  if (!trimmed.empty()) {
    auto parsed = codec::parse_json_value(trimmed);
    if (parsed) {
      if (!parsed->is_object()) return codec::write_json_value(*parsed);
      root = std::move(*parsed);
    }
  }
  // The JSON is quoted for the shell here, and the whole command is escaped again when the
  // settings are written as JSON.
  const std::string refusal = "echo " + quote(refusal_json());
  nlohmann::json entry = {{"type", "command"}};
  // The ";" makes the refusal follow whatever the program's exit status was.
  if (program && !program->empty())
    entry["command"] = fmt::format("{} round-refused-hook; {}", quote(*program), refusal);
  else
    entry["command"] = refusal;
  nlohmann::json group = nlohmann::json::object();
  group["matcher"] = "*";
  group["hooks"] = nlohmann::json::array({entry});
  nlohmann::json hooks = nlohmann::json::object();
  hooks["PermissionRequest"] = nlohmann::json::array({group});
  root["hooks"] = std::move(hooks);
  root["crossSessionInbound"] = "accept";
  return codec::write_json_value(root);
}

// Both sections are format strings, so a literal brace added to their text has to be doubled. The
// entity sentence ends with a blank because the next sentence follows on the same line; without
// entity tools nothing is inserted. The marker path is quoted since the agent is told to run that
// line as a shell command.
std::string round_prompt(std::string_view prompt, std::string_view marker_path, bool entity_tools) {
  const std::string inspection = fmt::format(
      "### Inspecting the vault\n"
      "Two of the app's tools (commands: `<app> tool <name> …`), and they answer different questions:\n"
      "- `explore_path` — *what is in here*: directory shape to a given depth, sizes and mtimes. The `ls -la` case.\n"
      "- `find_vault_files` — *where are all the X*: recursive, no depth limit, filename glob (`name: \"*.md\"`) and/or path substring (`path_contains: \"/questions/\"`). The `find -name` / `-path` case.\n"
      "{}Read file CONTENTS with the Read tool as usual.\n"
      "Prefer all of these over `find`/`ls`. The app's command is pre-allowed in this vault, so it runs where other shell commands are gated — on a local-model backend `--permission-mode auto` cannot classify shell commands and denies them, so a run built on `find`/`ls` stalls where one built on these proceeds. They also reach FDA-protected locations (external drives, the Photos library) that a shell command in this session cannot.",
      entity_tools ? kEntitySentence : std::string_view{});
  const std::string completion = fmt::format(
      "---\n"
      "When you have COMPLETELY finished all work for this run — every file written, every question asked — signal that you are done. Do this once, as your very last action, after everything else.\n"
      "\n"
      "Preferred: run `{} tool signal_run_complete` (no arguments).\n"
      "\n"
      "Only if that command is unavailable, run exactly:\n"
      "\n"
      "    touch {}\n"
      "\n"
      "This lets {} detect that the run finished and clean up the background session.",
      "quillmered", quote(marker_path), user_dirs::app_name());
  return fmt::format("{}\n\n{}\n\n{}", prompt, inspection, completion);
}

}  // namespace qm::agent_command_line
