#pragma once
// The window shell: the one window "main" with its WebKitGTK view of our
// pages (qm://app/), the bridge through which the pages call the commands,
// the tray, the door for later copies, the daemon watchdog, and the quit.
// Everything here runs on GTK's main thread; other threads post to it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "daemon_link/banner.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/supervised_daemon.hpp"
#include "instance/instance_socket.hpp"
#include "daemon_link/progress_follower.hpp"
#include "utils/process.hpp"
#include "shell/tray.hpp"
#include "terminal/terminal_session.hpp"
#include "tray/tray_menu.hpp"
#include "daemon_link/watchdog.hpp"

namespace qm::app_shell {

/// Runs `fn` on GTK's main thread (from any thread).
void post_to_main(std::function<void()> fn);

class AppShell final : public command_handler::ShellPort {
 public:
  AppShell(std::filesystem::path vault, bool primary, std::chrono::steady_clock::time_point started);
  ~AppShell() override;

  /// Whether this process opens the door that later copies knock on: only a
  /// copy started without a --vault argument (whatever its value) does.
  enum class LaterCopies { Heard, NotHeard };
  /// Builds the window and the tray, starts the door for later copies and the
  /// watchdog, and loads the pages.
  void set_up(LaterCopies later_copies);

  void quit() override;
  void hide_main_window() override;
  Status reveal_folder(const std::filesystem::path& folder) override;
  Status open_web_link(const std::string& url) override;
  void follow_progress() override;
  void emit_event(std::string_view event, std::string payload_json) override;
  std::optional<std::filesystem::path> pick_path(Pick kind, std::stop_token quitting) override;
  void capture_window(std::function<void(std::optional<std::string>)> done) override;

  /// Unminimizes, shows and focuses the main window.
  void show_main_window();
  /// Sends an application event to the pages.
  bool emit(std::string_view event, const std::string& payload_json);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  /// Reopens the vault windows the last quit left open (once, after 3 s).
  static gboolean on_reopen_vault_windows(gpointer self);
  void reap_reopened();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  void install_bridge();
  /// A tray menu item chosen (main thread).
  void on_tray_menu(std::string_view id);
  void write_probe(const nlohmann::json& message);

  // Set going by quit(): ends the program if it has not ended 10 s later
  // (a command still running on the pool). Declared first, so that it
  // outlives every other member's tear-down.
  std::jthread quit_deadline_;
  std::filesystem::path vault_;
  bool primary_;
  std::chrono::steady_clock::time_point started_;
  std::string token_;
  bool quitting_ = false;
  bool probed_ = false;

  supervised_daemon::HeldDaemon held_;
  terminal_session::Session terminal_;
  banner::DaemonHealth health_;
  std::unique_ptr<command_handler::CommandHandler> commands_;
  std::unique_ptr<instance_socket::Listener> door_;
  // This window's own door: other copies ask it to come forward.
  std::unique_ptr<instance_socket::Listener> window_door_;
  std::unique_ptr<watchdog::Watchdog> watchdog_;
  tray_menu::Shown tray_shown_;
  std::unique_ptr<tray::Tray> tray_;
  std::mutex follower_mu_;
  std::unique_ptr<progress_follower::Follower> follower_;

  /// Vault windows this copy reopened at start, reaped as they end.
  std::vector<process::Child> reopened_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace qm::app_shell
