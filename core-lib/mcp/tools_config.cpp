/*
 * Shows config.json to an agent and lets it change a fixed list of top-level settings. Reading
 * works on the raw JSON and passes it through redact_secrets before anything is printed. Writing
 * checks the keys or the language first, then edits the record inside
 * tool_services::change_config, so a rejected request does not touch the file.
 */
#include "mcp/tools_config.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "codec/codec.hpp"
#include "decisions/i18n.hpp"
#include "mcp/tool_services.hpp"
#include "models/app_config.hpp"
#include "utils/file_text.hpp"

namespace qm::tools_config {

namespace {

// Settings an agent may change for the person: models, languages, how media
// is processed and the feature switches. Everything else (paths, sources,
// mount points, identities, accounts, tokens, the agent engine and its
// permission mode, migrations, consents and download addresses) is the
// person's to change in the app.
constexpr std::array kAgentSettable = {
    "whisper_model",
    "whisper_language",
    "whisper_translate",
    "whisper_initial_prompt",
    "vlm_model",
    "vlm_backend",
    "claude_ollama_model",
    "claude_swiftlm_model",
    "triage_model",
    "triage_enabled",
    "triage_auto_reminders",
    "locale",
    "features",
    "processing_policy",
    "gpu_budget_gb",
    "gpu_only_transcription",
    "cpu_only_transcription",
    "use_apple_speech_beta",
    "time_rollups_enabled",
    "time_log_editor",
    "show_hidden_photos",
    "life_domains",
    "claude_schedule_hour",
    "active_tab",
};

// Matches by substring, so it errs on the side of hiding: "Max_Tokens" becomes "max_tokens",
// contains "token" and is redacted. The underscore in "_key" keeps a name such as "keyboard"
// visible.
bool is_secret_name(std::string_view name) {
  const std::string lower = ascii::to_lower(name);
  for (std::string_view word : {"password", "secret", "token", "_key"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

// The comparison is exact and case-sensitive, so "Locale" is refused although "locale" is listed.
// A new setting stays refused until it is added to the list.
bool agent_may_set(std::string_view key) {
  return std::find(kAgentSettable.begin(), kAgentSettable.end(), key) != kAgentSettable.end();
}

// A member with a secret name is replaced whole, even when it holds an object or array; other
// members are searched recursively. For {"a":[{"token":"x"}]} the walk goes through the object,
// the array and the inner object, and gives {"a":[{"token":"[redacted]"}]}.
nlohmann::json redact_secrets(nlohmann::json value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items())
      member = is_secret_name(key) ? nlohmann::json("[redacted]") : redact_secrets(std::move(member));
  } else if (value.is_array()) {
    for (auto& element : value) element = redact_secrets(std::move(element));
  }
  return value;
}

ToolOutcome get_config(const McpServer& server) {
  const std::string path = server.config_path.string();
  if (file_text::is_missing(server.config_path))
    return tool_outcome::error_text(fmt::format("Config file not found at: {}", path));
  auto text = file_text::read_all(server.config_path);
  if (!text) return tool_outcome::internal_error(fmt::format("Failed to read config: {}", text.error().message()));
  // Parsed as plain JSON and not as AppConfig, so a file that is valid JSON but does not fit the
  // model can still be shown.
  auto value = codec::parse_json_value(*text);
  // A file that does not parse cannot be redacted, so it is not shown.
  if (!value)
    return tool_outcome::error_text(fmt::format(
        "config.json at {} does not parse ({}), so it is not shown: its secrets could not be hidden. The app repairs or rewrites it when it next saves its settings.",
        path, value.error().display()));
  return tool_outcome::text(fmt::format("## App Config\nPath: {}\n\n```json\n{}\n```", path,
                                        codec::write_json_value(redact_secrets(std::move(*value)),
                                                                codec::JsonStyle::Pretty)));
}

ToolOutcome update_config(const McpServer& server, UpdateConfigParams p) {
  if (!p.updates.is_object()) return tool_outcome::error_text("updates must be a JSON object");
  // All keys are checked before the file is touched, so one refused key stops the whole call. With
  // {"locale": ..., "quillmere_path": ...} the locale is not written either, and the answer names
  // `quillmere_path`.
  std::vector<std::string> refused;
  for (const auto& [key, value] : p.updates.items())
    if (!agent_may_set(key)) refused.push_back(fmt::format("`{}`", key));
  if (!refused.empty())
    return tool_outcome::error_text(fmt::format(
        "Not changed: {} {} not for a tool to set. update_config changes the app's models, languages, processing and feature switches ({}); paths, sources, mount points, identities, accounts, tokens, the agent engine, its permission mode and migrations are the person's to change in the app. Nothing was written.",
        fmt::join(refused, ", "), refused.size() == 1 ? "is" : "are", fmt::join(kAgentSettable, ", ")));
  auto changed = tool_services::change_config(server, [&](AppConfig& config) -> Status {
    // The merge starts from the record handed over by the update, not from an earlier read, so
    // settings saved in the meantime are kept. It works at the top level: a new `features` value
    // replaces the old one whole and is not blended with it.
    nlohmann::json merged = app_config::app_config_to_value(config);
    for (const auto& [key, value] : p.updates.items()) merged[key] = value;
    // Reading the merged JSON back checks the new values against the model. `config` is assigned
    // after that succeeds, so a value of the wrong type leaves the record as it was.
    auto read = app_config::deserialize_app_config(merged);
    if (!read) return fail("Invalid config after merge: {}", read.error().display());
    config = std::move(*read);
    return {};
  });
  if (!changed) return std::move(changed.error());
  return tool_outcome::text("Config updated successfully. Use get_config to verify.");
}

ToolOutcome set_language(const McpServer& server, SetLanguageParams p) {
  // Must run before locale_text, which builds the stored text from the same language and
  // countries.
  if (auto refusal = i18n::normalize_language_and_countries(p.language, p.countries))
    return tool_outcome::error_text(std::move(*refusal));
  const std::string locale = i18n::locale_text(p.language, p.countries);
  // This callback cannot fail, so an error from here on comes from reading or writing the file.
  auto changed = tool_services::change_config(server, [&](AppConfig& config) -> Status {
    config.locale = locale;
    return {};
  });
  if (!changed) return std::move(changed.error());
  return tool_outcome::text(fmt::format("Language set to {}. The app picks it up within a few seconds.", locale));
}

}  // namespace qm::tools_config
