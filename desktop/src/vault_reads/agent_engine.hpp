#pragma once
// The agent engine the vault has chosen (config.json's "agent_harness"), and
// the wording of engine texts for it: the catalogs speak of Claude Code, and
// for Codex the engine's and its maker's words are put in their place.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::agent_engine {

enum class Engine { ClaudeCode, Codex };

/// Codex when the vault's config.json says "agent_harness": "codex"; Claude
/// Code otherwise, also when the file or the member cannot be read.
Engine chosen(const std::filesystem::path& vault);

/// The text as the engine would have it: for Codex "Claude Code" reads
/// "Codex", then "Claude" "ChatGPT", "Anthropic" "OpenAI" and "Pro or Max"
/// "a paid ChatGPT plan"; for Claude Code it is unchanged.
std::string wording(Engine engine, std::string_view text);

}  // namespace qm::agent_engine
