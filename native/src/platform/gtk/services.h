#pragma once
// The system calls behind the page's shell services, on GTK: the window's queries and its two
// actions, named folders, the file pickers and message boxes, the opener and notifications.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services.h"

namespace tolvane::platform::gtk {

class GtkServices final : public shell::ServiceBackend {
 public:
  GtkServices(GtkWindow* window, WebKitWebView* view);
  GtkServices(const GtkServices&) = delete;
  GtkServices& operator=(const GtkServices&) = delete;
  ~GtkServices() override;

  std::optional<Json> window_query(std::string_view query) override;
  void file_dialog(const shell::FileDialogRequest& request, Picked done) override;
  void message_box(const shell::MessageRequest& request,
                   std::move_only_function<void(bool)> done) override;
  void open_url(const std::string& url, Opened done) override;
  void open_folder(const std::string& path, Opened done) override;
  void open_file(const std::string& path, Opened done) override;
  void reveal(const std::string& path, Opened done) override;
  std::optional<std::string> user_folder(std::string_view which) override;
  bool window_active() override;
  void notify(const std::string& title, const std::string& body,
              std::move_only_function<void(bool)> done) override;

  void set_theme(std::string theme) { theme_ = std::move(theme); }
  // Calls changed() whenever the system's appearance setting or the GTK theme may have changed.
  void watch_theme(std::function<void()> changed);

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
  std::string theme_ = "light";
  // The last primary press on the view, which a move drag starts from.
  guint press_button_ = 0;
  int press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  std::function<void()> theme_changed_;
  GDBusConnection* bus_ = nullptr;
  guint portal_watch_ = 0;
  guint action_watch_ = 0;
  std::vector<guint32> notifications_;  // the latest ones shown, whose click raises the window
};

}  // namespace tolvane::platform::gtk
