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

/// The arguments of window_close_keep_running.
struct WindowCloseKeepRunningArgs {
  bool remember;
};

/// The arguments of sw_row_action.
struct TranscriptionRowActionArgs {
  std::string action;
  std::string path;
  std::optional<std::string> language;
};

/// The arguments of sw_stop_label.
struct TranscriptionStopLabelArgs {
  std::uint64_t secs;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::WindowCloseKeepRunningArgs> {
  static constexpr std::string_view name = "WindowCloseKeepRunningArgs";
  static constexpr auto fields = std::make_tuple(
      field("remember", &command_handler::WindowCloseKeepRunningArgs::remember));
};

template <>
struct qm::codec::Describe<qm::command_handler::TranscriptionRowActionArgs> {
  static constexpr std::string_view name = "TranscriptionRowActionArgs";
  static constexpr auto fields = std::make_tuple(
      field("action", &command_handler::TranscriptionRowActionArgs::action),
      field("path", &command_handler::TranscriptionRowActionArgs::path),
      field("language", &command_handler::TranscriptionRowActionArgs::language));
};

template <>
struct qm::codec::Describe<qm::command_handler::TranscriptionStopLabelArgs> {
  static constexpr std::string_view name = "TranscriptionStopLabelArgs";
  static constexpr auto fields = std::make_tuple(
      field("secs", &command_handler::TranscriptionStopLabelArgs::secs));
};

namespace qm::command_handler {
namespace {

using command_table::NoArgs;

Answer quit_app(CommandContext& ctx, const NoArgs&) {
  ctx.shell.quit();
  return nullptr;
}

Answer window_close_keep_running(CommandContext& ctx, const WindowCloseKeepRunningArgs& args) {
  // The marker is best effort: without it the page explains the next close too.
  if (args.remember) {
    const auto marker = close_explained_marker();
    if (auto written = atomic_write::write_file_atomic(marker, "explained\n"); !written)
      app_log::log_line("tray", fmt::format("could not write {}: {}", unicode::path_to_utf8_lossy(marker),
                                            written.error().display()));
  }
  ctx.shell.hide_main_window();
  return nullptr;
}

/// The transcription edition's commands answer only there; their arguments
/// are read as there all the same.
template <class Args>
command_table::Settled not_this_edition(CommandContext&, std::string_view name, const nlohmann::json& payload) {
  if (auto args = command_table::read_args<Args>(name, payload); !args) return fail(args.error());
  return fail(fmt::format("{} is a Scribewell command, and this is {}", name, user_dirs::app_name()));
}

template <class Args>
constexpr command_table::Command other_edition(std::string_view name, command_table::Run run) {
  return {name, run, &command_table::check_args<Args>, &not_this_edition<Args>};
}

Answer qm_vault_root(CommandContext& ctx, const NoArgs&) { return unicode::path_to_utf8_lossy(ctx.vault); }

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
Answer qm_shell(CommandContext& ctx, const NoArgs&) {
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
Answer qm_shell_words(CommandContext& ctx, const NoArgs&) {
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
Answer close_notice(CommandContext&, const NoArgs&) {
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

std::span<const command_table::Command> shell_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<quit_app>("quit_app", kNow),
      command<window_close_keep_running>("window_close_keep_running", kNow),
      command<qm_vault_root>("qm_vault_root", kNow),
      command<qm_shell>("qm_shell", kNow),
      command<qm_shell_words>("qm_shell_words", kNow),
      command<close_notice>("close_notice", kNow),
      other_edition<NoArgs>("sw_bring_to_front", kNow),
      other_edition<NoArgs>("sw_first_run_words", kNow),
      other_edition<NoArgs>("sw_history", kNow),
      other_edition<NoArgs>("sw_open_requests", kNow),
      other_edition<TranscriptionRowActionArgs>("sw_row_action", kNow),
      other_edition<NoArgs>("sw_row_words", kNow),
      other_edition<NoArgs>("sw_shell", kNow),
      other_edition<TranscriptionStopLabelArgs>("sw_stop_label", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
