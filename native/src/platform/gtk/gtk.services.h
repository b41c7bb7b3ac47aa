#pragma once
// The shell services the page is granted, on GTK: the window's queries and its two actions,
// named folders, the folder picker and message boxes, and the opener.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "platform/shell.h"

namespace tolvane::shell {

class GtkServices {
 public:
  GtkServices(GtkWindow* window, WebKitWebView* view);
  GtkServices(const GtkServices&) = delete;
  GtkServices& operator=(const GtkServices&) = delete;
  ~GtkServices();

  // UI thread. name is a granted service ("window.theme", "dialog.open", ...).
  void handle(std::string_view name, const Json& args, Answer answer);

  // Opens a web address the page navigated to in the default browser, when the opener allows it.
  void open_url_quietly(std::string_view url);

  void set_theme(std::string theme) { theme_ = std::move(theme); }
  // Calls changed() whenever the system's appearance setting or the GTK theme may have changed.
  void watch_theme(std::function<void()> changed);

 private:
  void window_query(std::string_view name, Answer& answer);
  void dialog(std::string_view name, const Json& args, Answer answer);
  void opener(std::string_view name, const Json& args, Answer answer);
  void notify(const Json& args, Answer answer);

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

}  // namespace tolvane::shell
