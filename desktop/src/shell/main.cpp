// tallyhand_windows: the desktop application. Start-up fixes the vault for the
// life of the process, moves into the vault's agent working folder, makes
// sure only one copy runs, and hands over to the window shell, whose set-up
// starts the daemon watchdog.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "shell/app_shell.hpp"
#include "instance/single_instance.hpp"
#include "app/ui_locale.hpp"

namespace {

using namespace qm;
namespace fs = std::filesystem;

// Blocks until the dialog is closed: gtk_dialog_run() spins its own loop, so this works before
// gtk_main(). The texts go through "%s" so that a percent sign in them is not read as a format.
void show_older_copy_dialog(const fs::path& vault, const std::optional<std::string>& build) {
  const auto texts = single_instance::older_copy_texts(build, ui_locale::choose(vault, std::nullopt));
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", texts.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.body.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// GLib dispatches this from the main loop, not in signal context, so quit() may run ordinary code.
// The source stays installed, so a repeated signal calls quit() again.
gboolean on_terminate(gpointer shell) {
  static_cast<app_shell::AppShell*>(shell)->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken first, so that time measured from it includes the single-copy check.
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> args(argv + 1, argv + argc);
  app_folders::fix_vault_value(app_folders::vault_argument_value(args));
  const fs::path vault = app_folders::vault_root();
  app_folders::enter_working_folder(vault);

  // Not the same test as the next one: a copy given --vault skips the single-copy check even when
  // no vault value came of it.
  const bool primary = !app_folders::vault_value().has_value();
  if (!app_folders::has_vault_argument(args)) {
    const auto check = single_instance::check_at_start();
    if (check.outcome == single_instance::Outcome::Deferred) return 0;
    if (check.outcome == single_instance::Outcome::OlderCopyStuck) {
      // This path returns before the usual gtk_init() below.
      gtk_init(&argc, &argv);
      show_older_copy_dialog(vault, check.recorded_build);
      return 0;
    }
  }
  // Comes after the check, so a copy that defers returns before rolling the log.
  if (primary) app_log::roll_if_large(app_log::app_log_path());
  app_log::log_line("launch", fmt::format("starting for {}", vault.string()));

  gtk_init(&argc, &argv);
  app_shell::AppShell shell(vault, primary, started);
  // The sources keep a bare pointer to the shell, which lives on this stack frame until gtk_main()
  // has returned.
  g_unix_signal_add(SIGTERM, on_terminate, &shell);
  g_unix_signal_add(SIGINT, on_terminate, &shell);
  shell.set_up(app_folders::has_vault_argument(args) ? app_shell::AppShell::LaterCopies::NotHeard
                                                     : app_shell::AppShell::LaterCopies::Heard);
  gtk_main();
  return 0;
}
