#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "tray/tray_badge.hpp"
#include "tray/tray_texts.hpp"
#include "utils/user_dirs.hpp"

namespace qm::tray {

struct Tray::Widgets {
  AppIndicator* indicator = nullptr;
  // Our own reference to the menu shown, destroyed once another replaces it.
  GtkWidget* menu = nullptr;
};

namespace {

constexpr const char* kIdKey = "qm-menu-id";

/// A GTK menu filled entry by entry; dropped unless it was finished and
/// taken.
class GtkMenuSink final : public tray_menu::MenuSink {
 public:
  GtkMenuSink(std::function<void(std::string_view)>* on_menu) : on_menu_(on_menu) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
  }
  ~GtkMenuSink() override {
    if (menu_ == nullptr) return;
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  Status add_item(std::string_view id, std::string_view label, bool enabled) override {
    const std::string text(label);
    // GTK draws only UTF-8; a label that is not is refused here rather than
    // shown broken.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
        text.find('\0') != std::string::npos)
      return fail(std::string("the label is not UTF-8 text"));
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    gtk_widget_set_sensitive(item, enabled);
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strndup(id.data(), id.size()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), on_menu_);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    if (id == "open") open_item_ = item;
    return {};
  }
  Status add_separator() override {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    return {};
  }
  Status finish() override {
    gtk_widget_show_all(menu_);
    return {};
  }

  /// The finished menu with the sink's reference, which the caller now holds.
  GtkWidget* take() {
    GtkWidget* menu = menu_;
    menu_ = nullptr;
    return menu;
  }
  /// The menu's "open" item, when it has one.
  GtkWidget* open_item() const { return open_item_; }

 private:
  static void on_activate(GtkMenuItem* item, gpointer fn) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    (*static_cast<std::function<void(std::string_view)>*>(fn))(id ? id : "");
  }
  GtkWidget* menu_ = nullptr;
  GtkWidget* open_item_ = nullptr;
  std::function<void(std::string_view)>* on_menu_;
};

}  // namespace

Tray::Tray(const tray_menu::Shown& shown, std::function<void(std::string_view id)> on_menu)
    : w_(std::make_unique<Widgets>()), shown_(shown), on_menu_(std::move(on_menu)) {}

Result<std::unique_ptr<Tray>> Tray::install(const tray_menu::Shown& shown,
                                            std::function<void(std::string_view id)> on_menu) {
  std::unique_ptr<Tray> tray(new Tray(shown, std::move(on_menu)));
  const tray_menu::TrayRefresh checking{watchdog::TrayStatusKind::Checking, 0,
                                        tray_texts::status_line(watchdog::TrayStatusKind::Checking, 0), {}};
  tray->w_->indicator = app_indicator_new("tallyhand-tray", "folder", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  QM_TRY(tray->set_menu(checking));
  app_indicator_set_status(tray->w_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_title(tray->w_->indicator, tray_texts::tooltip_text(checking.kind, checking.pending).c_str());
  tray->set_badge(0);
  return tray;
}

Tray::~Tray() {
  if (w_->indicator) g_object_unref(w_->indicator);
  if (w_->menu) {
    gtk_widget_destroy(w_->menu);
    g_object_unref(w_->menu);
  }
}

Status Tray::set_menu(const tray_menu::TrayRefresh& refresh) {
  GtkMenuSink sink(&on_menu_);
  QM_TRY(tray_menu::build_menu(sink, refresh.status_line, shown_.update_item(), refresh.rows));
  GtkWidget* old = w_->menu;
  GtkWidget* open = sink.open_item();
  w_->menu = sink.take();
  app_indicator_set_menu(w_->indicator, GTK_MENU(w_->menu));
  // An indicator always opens its menu on the first button; the panel's
  // other click (middle, or a plain click where the panel allows it) opens
  // the window, as a click on the icon does elsewhere.
  if (open) app_indicator_set_secondary_activate_target(w_->indicator, open);
  // A menu lives in a popup window of its own, which holds it until destroyed.
  if (old) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
  return {};
}

void Tray::refresh(const tray_menu::TrayRefresh& refresh) {
  app_indicator_set_title(w_->indicator, tray_texts::tooltip_text(refresh.kind, refresh.pending).c_str());
  (void)set_menu(refresh);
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

}  // namespace qm::tray
