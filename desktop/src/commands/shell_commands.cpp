// The shell's own commands: quitting, keeping the application running when
// its window closes, and the vault folder in use.

#include "app_folders.hpp"
#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "utils/atomic_write.hpp"

namespace qm::command_handler {
namespace {

using command_table::Args;

Answer quit_app(CommandContext& ctx, const Args&) {
  ctx.shell.quit();
  return nullptr;
}

Answer window_close_keep_running(CommandContext& ctx, const Args& args) {
  // The marker is best effort: without it the page explains the next close too.
  if (args.flag(0)) (void)atomic_write::write_file_atomic(close_explained_marker(), "");
  ctx.shell.hide_main_window();
  return nullptr;
}

Answer qm_vault_root(CommandContext& ctx, const Args&) { return unicode::path_to_utf8_lossy(ctx.vault); }

}  // namespace

std::filesystem::path close_explained_marker() { return app_folders::cache_dir() / "window-close-explained"; }

void add_shell_commands(BodyTable& table) {
  table.emplace("quit_app", quit_app);
  table.emplace("window_close_keep_running", window_close_keep_running);
  table.emplace("qm_vault_root", qm_vault_root);
}

}  // namespace qm::command_handler
