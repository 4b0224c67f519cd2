#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "tray_texts.hpp"
#include "updates.hpp"
#include "utils/user_dirs.hpp"

namespace qm::tray {

struct Tray::Widgets {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* status_separator = nullptr;
};

namespace {

void on_activate(GtkMenuItem*, gpointer fn) { (*static_cast<std::function<void()>*>(fn))(); }

GtkWidget* item(GtkWidget* menu, const std::string& label) {
  GtkWidget* w = gtk_menu_item_new_with_label(label.c_str());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  return w;
}

}  // namespace

Tray::Tray(std::string update_label, std::function<void()> on_open, std::function<void()> on_quit)
    : w_(std::make_unique<Widgets>()), on_open_(std::move(on_open)), on_quit_(std::move(on_quit)) {
  const std::string& app = user_dirs::app_name();
  w_->menu = gtk_menu_new();
  w_->status = item(w_->menu, "");
  gtk_widget_set_sensitive(w_->status, FALSE);
  w_->status_separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(w_->menu), w_->status_separator);
  g_signal_connect(item(w_->menu, fmt::format("Open {}", app)), "activate", G_CALLBACK(on_activate), &on_open_);
  GtkWidget* update = item(w_->menu, update_label);
  gtk_widget_set_tooltip_text(update, std::string(updates::kUpdatesOff).c_str());
  gtk_widget_set_sensitive(update, FALSE);
  g_signal_connect(item(w_->menu, fmt::format("Quit {}", app)), "activate", G_CALLBACK(on_activate), &on_quit_);
  gtk_widget_show_all(w_->menu);

  w_->indicator = app_indicator_new("tallyhand-tray", "folder", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(w_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(w_->indicator, GTK_MENU(w_->menu));
  refresh(watchdog::TrayStatusKind::Checking, 0);
}

Tray::~Tray() {
  if (w_->indicator) g_object_unref(w_->indicator);
}

void Tray::refresh(watchdog::TrayStatusKind kind, std::uint32_t pending) {
  const auto line = tray_texts::status_line(kind, pending);
  const std::string tooltip = tray_texts::tooltip_text(kind, pending);
  const std::string key = line.value_or("") + "\n" + tooltip;
  if (key == shown_) return;
  shown_ = key;
  gtk_widget_set_visible(w_->status, line.has_value());
  gtk_widget_set_visible(w_->status_separator, line.has_value());
  if (line) gtk_menu_item_set_label(GTK_MENU_ITEM(w_->status), line->c_str());
  app_indicator_set_title(w_->indicator, tooltip.c_str());
}

}  // namespace qm::tray
