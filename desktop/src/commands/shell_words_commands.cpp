// The shell surface's words in one flat map, read once by the page: every
// "shell" text under its own key, the sessions page's texts under "s.", the
// engine sheet's wish list under "f.", the attachment texts under "a.", and
// the product, the language and the sessions page's key set.

#include "vault_reads/agent_engine.hpp"
#include "commands/command_handler.hpp"
#include "app/ui_locale.hpp"
#include "utils/user_dirs.hpp"

namespace qm::command_handler {
namespace {

using command_table::LocaleArgs;


constexpr std::string_view kWishListKeys[] = {
    "wishlist_lead",   "wishlist_why",       "wish_chatgpt",     "wish_ollama",
    "wish_local",      "wish_buy",           "wish_other",       "wishlist_floor",
    "local_cost_note", "win_install_button", "win_signin_button"};

constexpr std::string_view kAttachmentKeys[] = {
    "attach_file",  "attach_photo",  "attach_document", "attach_remove", "attach_too_large",
    "attach_empty", "attach_failed", "attached_label",  "attach_drop"};

/// The slots of the sessions page and the "sessions" key that fills each,
/// in this edition's wording.
constexpr std::pair<std::string_view, std::string_view> kSessionsSlots[] = {
    {"heading", "copy_life_heading"},
    {"folder", "copy_life_folder"},
    {"holdings", "copy_life_holdings"},
    {"subtitle", "subtitle_life"},
    {"open_folder_body", "open_folder_body_life"},
    {"mcp_ready", "mcp_ready_life"},
    {"start_body", "start_body_life"},
    {"nothing_body", "nothing_body_life"},
    {"favour_none_title", "favour_none_title_life"},
    {"favour_none_body", "favour_none_body_life"},
};

Answer shell_words(CommandContext& ctx, const LocaleArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  const auto engine = agent_engine::chosen(ctx.vault);
  auto platform = [&](std::string_view catalog, std::string_view key) {
    return i18n::render_platform_text(catalog, key, {}, locale);
  };
  nlohmann::ordered_json out;
  for (const auto& key : i18n::catalog_keys("shell"))
    out[key] = key == "sessions_title" ? agent_engine::wording(engine, platform("shell", key))
                                       : platform("shell", key);
  for (std::string_view key : kWishListKeys)
    out["f." + std::string(key)] = platform("firstrun", key);
  for (const auto& key : i18n::catalog_keys("sessions")) {
    std::string text = platform("sessions", key);
    out["s." + key] =
        key.starts_with("plugin_") ? std::move(text) : agent_engine::wording(engine, text);
  }
  nlohmann::ordered_json slots;
  for (const auto& [slot, key] : kSessionsSlots)
    slots[std::string(slot)] = key;
  out["_sessions_keys"] = std::move(slots);
  out["_language"] = locale.language;
  for (std::string_view key : kAttachmentKeys)
    out["a." + std::string(key)] = i18n::render_text("app", key, {}, locale);
  out["a._max_bytes"] = kMaxAttachmentBytes;
  out["_app"] = user_dirs::app_name();
  return out;
}

}  // namespace

std::span<const command_table::Command> shell_words_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<shell_words>("shell_words", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
