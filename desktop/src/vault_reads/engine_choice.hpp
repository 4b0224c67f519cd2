#pragma once
// The agent engine as the sessions page sees it, read from the vault's own
// config.json on every call (the daemon owns the file): which agent program
// runs sessions, which model back end Claude Code uses, the line that signs
// the agent in, and the rewording of the agent's names under Codex.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::engine_choice {

/// In this order, which is also the order of every per-engine table.
enum class Engine { Anthropic, OllamaLocal, OllamaCloud, Codex };

/// "anthropic", "ollama_local", "ollama_cloud", "codex".
std::string_view engine_name(Engine engine);
/// The three Claude back ends, and "codex"; anything else (letter case
/// included) is none.
std::optional<Engine> parse_backend(std::string_view text);

/// vault/.quillmere/config.json.
std::filesystem::path config_path(const std::filesystem::path& vault);
/// The vault's config.json as a JSON object; none when absent or not one.
std::optional<nlohmann::ordered_json> config_object(const std::filesystem::path& vault);
/// Whether Codex runs sessions: only an object whose "agent_harness" is
/// exactly "codex"; anything unreadable means Claude Code.
bool uses_codex(const std::filesystem::path& vault);
/// Codex under Codex; else the "claude_backend" when it is one of the three,
/// else anthropic.
Engine current_backend(const std::filesystem::path& vault);
/// The "claude_backend" text as written, or none.
std::optional<std::string> written_backend(const std::filesystem::path& vault);

/// The line that signs the agent in, for a POSIX shell: CLAUDE_CONFIG_DIR
/// set to vault/.quillmere/claude when that folder exists (Claude Code only),
/// ~/.local/bin put first on PATH, then "claude auth login" or "codex login".
std::string sign_in_run_line(const std::filesystem::path& vault);

/// Under Codex, "Claude Code", "Claude", "Anthropic" and "Pro or Max" become
/// "Codex", "ChatGPT", "OpenAI" and "a paid ChatGPT plan", in that order.
std::string engine_words(bool codex, std::string_view text);
/// engine_words over every text of the value (a top-level "answer" member is
/// left alone); a kept text (an e-mail address, say) is never reworded.
void name_engine_in_texts(nlohmann::ordered_json& value, bool codex, std::string_view kept = {});

}  // namespace qm::engine_choice
