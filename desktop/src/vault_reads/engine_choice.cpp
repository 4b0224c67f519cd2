/*
 * Reads the vault's config.json afresh on each question about the engine and keeps nothing between
 * calls, so a change to the file shows at the next call. The lookups all go through config_object,
 * and a missing or malformed file ends in the Anthropic defaults instead of an error. Rewording is
 * separate from the file: the caller passes the Codex flag, and name_engine_in_texts walks a JSON
 * value down to engine_words.
 */
#include "vault_reads/engine_choice.hpp"

#include "base/unicode.hpp"
#include "codec/ordered_json.hpp"
#include "utils/file_text.hpp"

namespace qm::engine_choice {
namespace fs = std::filesystem;
namespace {

// Indexed by the Engine value, so the order must match the enum; a new engine also needs a higher
// loop bound in parse_backend.
constexpr std::string_view kNames[] = {"anthropic", "ollama_local", "ollama_cloud", "codex"};


std::optional<std::string> text_member(const nlohmann::ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text: the quote replacement itself contains a quote and
  // would otherwise be found again without end. An empty search text must not be passed.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

/// A single-quoted word for a POSIX shell.
std::string shell_quoted(std::string_view text) {
  return "'" + replace_all(std::string(text), "'", "'\\''") + "'";
}

std::string reworded(bool codex, const std::string& text, std::string_view kept) {
  if (kept.empty()) return engine_words(codex, text);
  std::string out;
  std::size_t from = 0;
  // Only the stretches between occurrences of the kept text are reworded. With "Claude7" kept,
  // "Claude Code for Claude7" becomes "Codex for Claude7".
  for (std::size_t at = text.find(kept); at != std::string::npos; at = text.find(kept, from)) {
    out += engine_words(codex, std::string_view(text).substr(from, at - from));
    out += kept;
    from = at + kept.size();
  }
  return out + engine_words(codex, std::string_view(text).substr(from));
}

void walk(nlohmann::ordered_json& value, bool codex, std::string_view kept) {
  if (value.is_string()) {
    value = reworded(codex, value.get<std::string>(), kept);
  } else if (value.is_array() || value.is_object()) {
    // Iterating an object visits its values, so member names are never reworded.
    for (auto& member : value) walk(member, codex, kept);
  }
}

}  // namespace

std::string_view engine_name(Engine engine) { return kNames[static_cast<int>(engine)]; }

std::optional<Engine> parse_backend(std::string_view text) {
  for (int i = 0; i < 4; ++i)
    if (kNames[i] == text) return static_cast<Engine>(i);
  return std::nullopt;
}

fs::path config_path(const fs::path& vault) { return vault / ".quillmere" / "config.json"; }

std::optional<nlohmann::ordered_json> config_object(const fs::path& vault) {
  auto text = file_text::read_all(config_path(vault));
  if (!text) return std::nullopt;
  auto value = codec::parse_ordered_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

bool uses_codex(const fs::path& vault) {
  auto config = config_object(vault);
  return config && text_member(*config, "agent_harness") == "codex";
}

Engine current_backend(const fs::path& vault) {
  auto config = config_object(vault);
  if (!config) return Engine::Anthropic;
  if (text_member(*config, "agent_harness") == "codex") return Engine::Codex;
  auto backend = parse_backend(text_member(*config, "claude_backend").value_or(""));
  // "codex" as claude_backend does not select Codex; only agent_harness does, so that value falls
  // back to Anthropic.
  return backend && *backend != Engine::Codex ? *backend : Engine::Anthropic;
}

std::optional<std::string> written_backend(const fs::path& vault) {
  auto config = config_object(vault);
  return config ? text_member(*config, "claude_backend") : std::nullopt;
}

std::string sign_in_run_line(const fs::path& vault) {
  const bool codex = uses_codex(vault);
  std::string line;
  std::error_code ec;
  const fs::path claude_dir = vault / ".quillmere" / "claude";
  // The error_code overload makes a failed check count as no folder instead of throwing.
  if (!codex && fs::is_directory(claude_dir, ec))
    line = "export CLAUDE_CONFIG_DIR=" + shell_quoted(unicode::path_to_utf8_lossy(claude_dir)) + "; ";
  line += "export PATH=\"$HOME/.local/bin:$PATH\"; ";
  line += codex ? "codex login" : "claude auth login";
  return line;
}

std::string engine_words(bool codex, std::string_view text) {
  std::string out(text);
  if (!codex) return out;
  // The longer name goes first; otherwise "Claude Code" would turn into "ChatGPT Code".
  out = replace_all(std::move(out), "Claude Code", "Codex");
  out = replace_all(std::move(out), "Claude", "ChatGPT");
  out = replace_all(std::move(out), "Anthropic", "OpenAI");
  return replace_all(std::move(out), "Pro or Max", "a paid ChatGPT plan");
}

void name_engine_in_texts(nlohmann::ordered_json& value, bool codex, std::string_view kept) {
  if (!codex) return;
  std::optional<nlohmann::ordered_json> answer;
  if (value.is_object() && value.contains("answer")) {
    // The answer is set aside during the walk, and the null left under its key holds its place in
    // the member order.
    answer = std::move(value["answer"]);
    value["answer"] = nullptr;
  }
  walk(value, codex, kept);
  if (answer) value["answer"] = std::move(*answer);
}

}  // namespace qm::engine_choice
