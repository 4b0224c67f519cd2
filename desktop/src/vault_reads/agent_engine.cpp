/*
 * Finds which engine a vault's config.json names and rewrites texts to suit it. A missing file,
 * broken JSON or a value other than exactly "codex" falls back to Claude Code, and wording then
 * returns its text unchanged.
 */
#include "vault_reads/agent_engine.hpp"

#include "codec/codec.hpp"
#include "utils/file_text.hpp"

namespace qm::agent_engine {

Engine chosen(const std::filesystem::path& vault) {
  auto text = file_text::read_all(vault / ".quillmere" / "config.json");
  if (!text) return Engine::ClaudeCode;
  auto value = codec::parse_json_value(*text);
  if (!value || !value->is_object()) return Engine::ClaudeCode;
  auto it = value->find("agent_harness");
  return it != value->end() && it->is_string() && it->get<std::string>() == "codex"
             ? Engine::Codex
             : Engine::ClaudeCode;
}

std::string wording(Engine engine, std::string_view text) {
  if (engine == Engine::ClaudeCode) return std::string(text);
  // The longer name has to go first: after replacing "Claude" alone, "Claude Code" would read
  // "ChatGPT Code".
  std::string out = file_text::replace_all(std::string(text), "Claude Code", "Codex");
  out = file_text::replace_all(std::move(out), "Claude", "ChatGPT");
  out = file_text::replace_all(std::move(out), "Anthropic", "OpenAI");
  return file_text::replace_all(std::move(out), "Pro or Max", "a paid ChatGPT plan");
}

}  // namespace qm::agent_engine
