// The shell's own commands: quitting, keeping the application running when
// its window closes, the vault folder in use, and the shell the page draws.

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "app/ui_locale.hpp"
#include "utils/atomic_write.hpp"
#include "utils/user_dirs.hpp"

namespace qm::command_handler {
namespace {

using command_table::Args;

Answer quit_app(CommandContext& ctx, const Args&) {
  ctx.shell.quit();
  return nullptr;
}

Answer window_close_keep_running(CommandContext& ctx, const Args& args) {
  // The marker is best effort: without it the page explains the next close too.
  if (args.flag(0)) {
    const auto marker = close_explained_marker();
    if (auto written = atomic_write::write_file_atomic(marker, "explained\n"); !written)
      app_log::log_line("tray", fmt::format("could not write {}: {}", unicode::path_to_utf8_lossy(marker),
                                            written.error().display()));
  }
  ctx.shell.hide_main_window();
  return nullptr;
}

/// The transcription edition's commands answer only there.
Answer not_this_edition(std::string_view command) {
  return fail(fmt::format("{} is a Scribewell command, and this is {}", command, user_dirs::app_name()));
}

Answer qm_vault_root(CommandContext& ctx, const Args&) { return unicode::path_to_utf8_lossy(ctx.vault); }

/// A catalog's text in the locale; the key itself when no catalog has it.
std::string catalog_word(std::string_view catalog, std::string_view key, const i18n::Locale& locale) {
  return std::string(i18n::text(catalog, key, locale).value_or(key));
}

nlohmann::ordered_json destination(std::string_view target, std::string title) {
  nlohmann::ordered_json out;
  out["target"] = target;
  out["title"] = std::move(title);
  return out;
}

/// The shell of this edition: two rail items, the foot, and the
/// destinations that may be selected off the rail.
Answer qm_shell(CommandContext& ctx, const Args&) {
  const auto locale = ui_locale::choose(ctx.vault, std::nullopt);
  auto word = [&](std::string_view catalog, std::string_view key) { return catalog_word(catalog, key, locale); };
  nlohmann::ordered_json out;
  out["app_name"] = "Quillmere";
  out["items"] = {destination("life", "Your life"), destination("lifeMap", "People")};
  out["default"] = "life";
  out["behind"] = nullptr;
  out["foot"] = {destination("integrations", word("shell", "sessions_title")),
                 destination("account", word("shell", "account_title"))};
  out["off_rail"] = {"integrations", "account", "sources"};
  out["what_it_reads"] = word("app", "what_it_reads");
  return out;
}

/// The words of Your account, of the way to What it reads and of the talk boxes.
Answer qm_shell_words(CommandContext& ctx, const Args&) {
  const auto locale = ui_locale::choose(ctx.vault, std::nullopt);
  auto word = [&](std::string_view catalog, std::string_view key) { return catalog_word(catalog, key, locale); };
  nlohmann::ordered_json out;
  out["account_title"] = word("shell", "account_title");
  for (std::string_view key : {"what_it_reads", "what_it_reads_body", "what_it_reads_open", "story_talk_placeholder",
                               "story_talk_sent", "piece_talk_placeholder", "piece_talk_sent"})
    out[std::string(key)] = word("app", key);
  return out;
}

/// The notice shown the first time closing the window keeps the app running.
Answer close_notice(CommandContext&, const Args&) {
  nlohmann::ordered_json out;
  out["title"] = fmt::format("{} keeps running", user_dirs::app_name());
  out["body"] = "Closing the window leaves it working in the tray, so it can go on with your archive. "
                "Open it again from the tray icon, or quit it from the icon's menu.";
  out["keep"] = "Keep it running";
  out["quit"] = "Quit";
  return out;
}

}  // namespace

std::filesystem::path close_explained_marker() { return app_folders::cache_dir() / "window-close-explained"; }

void add_shell_commands(BodyTable& table) {
  table.emplace("quit_app", quit_app);
  table.emplace("window_close_keep_running", window_close_keep_running);
  table.emplace("qm_vault_root", qm_vault_root);
  table.emplace("qm_shell", qm_shell);
  table.emplace("qm_shell_words", qm_shell_words);
  table.emplace("close_notice", close_notice);
  for (std::string_view name : {"sw_bring_to_front", "sw_first_run_words", "sw_history", "sw_open_requests",
                                "sw_row_action", "sw_row_words", "sw_shell", "sw_stop_label"})
    table.emplace(std::string(name), [name](CommandContext&, const Args&) { return not_this_edition(name); });
}

}  // namespace qm::command_handler
