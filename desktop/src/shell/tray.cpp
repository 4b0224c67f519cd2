#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "app_folders.hpp"
#include "tray_badge.hpp"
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
  set_badge(0);
}

Tray::~Tray() {
  if (w_->indicator) g_object_unref(w_->indicator);
}

namespace {

/// The app's own tray image: a calm green disc, 64 pixels square.
std::vector<std::uint8_t> base_icon(int size) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
  const double c = (size - 1) / 2.0;
  const double r = size * 0.42;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r) {
        auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
        p[0] = 47, p[1] = 111, p[2] = 98, p[3] = 255;
      }
  return px;
}

}  // namespace

void Tray::set_badge(std::uint32_t count) {
  if (badge_ == count) return;
  badge_ = count;
  constexpr int kSize = 64;
  auto px = base_icon(kSize);
  tray_badge::apply_badge(px, kSize, kSize, count);
  GdkPixbuf* image = gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize, kSize * 4,
                                              nullptr, nullptr);
  const std::filesystem::path dir = app_folders::cache_dir() / "tray";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A new name per count: the indicator reloads an image only when its name changes.
  const std::filesystem::path file = dir / fmt::format("tallyhand-tray-{}.png", tray_badge::badge_text(count));
  if (gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr))
    app_indicator_set_icon_full(w_->indicator, file.c_str(), user_dirs::app_name().c_str());
  g_object_unref(image);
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
