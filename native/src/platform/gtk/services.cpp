/*
 * Answers a page's shell requests with GTK, GLib and the session bus: window state, file and
 * message dialogs, launching, user folders, theme changes and notifications. Queries return at
 * once. Dialogs, launches and bus calls finish later from the main loop, so each moves its
 * completion callback to the heap, passes it through the C callback's data pointer and frees it
 * there. The bus connection is shared state opened only by watch_theme; until that has run,
 * revealing a file just opens its folder and notifications answer false. The last primary press is
 * kept for a later window drag.
 */
#include "platform/gtk/services.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/config.h"

namespace tolvane::platform::gtk {

using namespace tolvane::shell;

namespace {

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// GDK measures in logical pixels, so size and position are multiplied by the monitor's own scale
// to give device pixels: 1280 by 720 at scale 2 is reported as 2560 by 1440. A null monitor
// becomes JSON null, which lets callers pass a failed lookup straight in.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // The model string may be null and belongs to the monitor, so it is copied into the JSON and not
  // freed.
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"size", size_json(area.width * scale, area.height * scale)},
              {"position", point_json(area.x * scale, area.y * scale)},
              {"scaleFactor", static_cast<double>(scale)}};
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Launches the default handler of uri and reports when the launch is known to have worked.
void launch_uri(const std::string& uri, ServiceBackend::Opened done) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes back the callback allocated at the launch call, so it is freed on both the success
        // and the failure path.
        std::unique_ptr<ServiceBackend::Opened> pending(static_cast<ServiceBackend::Opened*>(data));
        GError* error = nullptr;
        // GLib sets error exactly when finish returns false, so the message can be read without a
        // null check in the other branch, and the error must be freed there.
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*pending)({});
        } else {
          (*pending)(std::unexpected(std::string(error->message)));
          g_error_free(error);
        }
      },
      new ServiceBackend::Opened(std::move(done)));
}

}  // namespace

GtkServices::GtkServices(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
  // Remember the last primary press: a move drag asked for by the page starts from it.
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* s = static_cast<GtkServices*>(self);
                     // Other buttons leave the stored press as it was, so a right click between
                     // the press and the page's drag request does not replace it.
                     if (event->button == GDK_BUTTON_PRIMARY) {
                       s->press_button_ = event->button;
                       // Root coordinates, not ones relative to the view, because
                       // gtk_window_begin_move_drag expects them.
                       s->press_x_ = static_cast<int>(event->x_root);
                       s->press_y_ = static_cast<int>(event->y_root);
                       s->press_time_ = event->time;
                     }
                     // Lets the press carry on to the web view; returning TRUE would stop it and
                     // the page would never see the click.
                     return FALSE;
                   }),
                   this);
}

// The session connection is shared within the process and can outlive this reference, so dropping
// it would not end the subscriptions. They are removed first because their handlers hold this. An
// id of 0 means that subscription was never made.
GtkServices::~GtkServices() {
  if (bus_ && portal_watch_) g_dbus_connection_signal_unsubscribe(bus_, portal_watch_);
  if (bus_ && action_watch_) g_dbus_connection_signal_unsubscribe(bus_, action_watch_);
  if (bus_) g_object_unref(bus_);
}

// Answers one named query or action. An empty optional means the name is unknown, while JSON null
// is a real answer: an action was carried out, or there is no such monitor. Lengths and positions
// are multiplied by the window's scale to give device pixels, so 800 at scale 2 is reported as
// 1600.
std::optional<Json> GtkServices::window_query(std::string_view q) {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  int scale = gtk_widget_get_scale_factor(widget);
  // An unrealised widget has no GDK window yet. The state then reads as no flags set, frame and
  // origin stay zero, and the current monitor is null.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  GdkDisplay* display = gtk_widget_get_display(widget);

  if (q == "title") {
    const char* title = gtk_window_get_title(window_);
    return Json(title ? title : "");
  }
  // This is the value held in theme_; GTK is not asked for it here.
  if (q == "theme") return Json(theme_);
  if (q == "scale_factor") return Json(static_cast<double>(scale));
  if (q == "inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return Json(size_json(w * scale, h * scale));
  }
  if (q == "outer_size" || q == "outer_position") {
    GdkRectangle frame{};
    // Frame extents include the window manager's decorations where it draws them, unlike the size
    // and origin used for the inner queries.
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    return q == "outer_size" ? size_json(frame.width * scale, frame.height * scale)
                             : point_json(frame.x * scale, frame.y * scale);
  }
  if (q == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return Json(point_json(x * scale, y * scale));
  }
  if (q == "is_maximized") return Json(bool(gtk_window_is_maximized(window_)));
  if (q == "is_minimized") return Json(bool(state & GDK_WINDOW_STATE_ICONIFIED));
  if (q == "is_fullscreen") return Json(bool(state & GDK_WINDOW_STATE_FULLSCREEN));
  if (q == "is_focused") return Json(window_active());
  if (q == "is_visible") return Json(bool(gtk_widget_get_visible(widget)));
  if (q == "is_resizable" || q == "is_maximizable")
    return Json(bool(gtk_window_get_resizable(window_)));
  if (q == "is_decorated") return Json(bool(gtk_window_get_decorated(window_)));
  // A fixed answer, not read from the window.
  if (q == "is_minimizable") return Json(true);
  if (q == "is_closable") return Json(bool(gtk_window_get_deletable(window_)));
  if (q == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    // With no seat or no pointer device the position stays at 0, 0 instead of failing the query.
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_device_get_position(pointer, nullptr, &x, &y);
    return Json(point_json(x * scale, y * scale));
  }
  if (q == "current_monitor")
    return Json(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  if (q == "primary_monitor") return Json(monitor_json(gdk_display_get_primary_monitor(display)));
  if (q == "available_monitors") {
    Json list = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (q == "start_dragging") {
    // Zero means no primary press has been recorded, so there is nothing to start a drag from. The
    // request still answers null, just as a started drag does.
    if (press_button_ != 0)
      gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), press_x_, press_y_,
                                 press_time_);
    return Json(nullptr);
  }
  if (q == "toggle_maximize") {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return Json(nullptr);
  }
  return std::nullopt;
}

// Shows the chooser and returns at once. The callback receives JSON null when the user cancels, an
// array of paths when several may be chosen, and otherwise a single path. Save takes precedence
// over directory if a request sets both.
void GtkServices::file_dialog(const FileDialogRequest& request, Picked done) {
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : nullptr, window_, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* chooser_widget = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(chooser_widget, request.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser_widget, TRUE);
  if (const auto& start = request.default_path) {
    // An existing folder is opened as it is. Otherwise, only when saving, the path is split:
    // "/home/u/report.pdf" opens "/home/u" and suggests "report.pdf", while a bare "report.pdf"
    // sets the name alone. When opening, a path that is not a folder is ignored.
    if (g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser_widget, start->c_str());
    } else if (request.save) {
      std::filesystem::path p(*start);
      if (p.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser_widget, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser_widget, p.filename().c_str());
    }
  }
  struct Pending {
    Picked done;
    bool multiple;
  };
  auto on_response = +[](GtkNativeDialog* dialog, gint response, gpointer data) {
    // Owns the request state from here on, so it is freed whichever response arrived.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    auto* fc = GTK_FILE_CHOOSER(dialog);
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (pending->multiple) {
        result = Json::array();
        // The caller owns both the list and each name in it, so every string is freed after its
        // copy into the array and the list cells after the loop.
        GSList* names = gtk_file_chooser_get_filenames(fc);
        for (GSList* n = names; n; n = n->next) {
          result.push_back(static_cast<char*>(n->data));
          g_free(n->data);
        }
        g_slist_free(names);
      } else if (gchar* file = gtk_file_chooser_get_filename(fc)) {
        result = file;
        g_free(file);
      }
    }
    pending->done(std::move(result));
    // Releases the reference returned when the chooser was created. GTK does not own native
    // dialogs, so this is what ends its life, and it comes last because the file names are read
    // from the dialog.
    g_object_unref(dialog);
  };
  // The extra parentheses around the new expression are needed: g_signal_connect is a macro, and
  // braces alone would not stop the comma from splitting its arguments.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response),
                   (new Pending{std::move(done), request.multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Shows a modal box without blocking. The callback gets true for Yes or OK and false for anything
// else, including closing the box. Icon and button values not named below fall back to a question
// with OK and Cancel.
void GtkServices::message_box(const MessageRequest& request,
                              std::move_only_function<void(bool)> done) {
  GtkMessageType type = request.icon == MessageIcon::warning ? GTK_MESSAGE_WARNING
                        : request.icon == MessageIcon::error ? GTK_MESSAGE_ERROR
                        : request.icon == MessageIcon::info  ? GTK_MESSAGE_INFO
                                                             : GTK_MESSAGE_QUESTION;
  GtkButtonsType buttons = request.buttons == MessageButtons::ok       ? GTK_BUTTONS_OK
                           : request.buttons == MessageButtons::yes_no ? GTK_BUTTONS_YES_NO
                                                                       : GTK_BUTTONS_OK_CANCEL;
  // The text goes through "%s" because this parameter is a printf format; a message such as "100%
  // sure" would otherwise be read as one.
  GtkWidget* box =
      gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, buttons, "%s", request.text.c_str());
  if (request.title) gtk_window_set_title(GTK_WINDOW(box), request.title->c_str());
  using Done = std::move_only_function<void(bool)>;
  auto on_response = +[](GtkDialog* d, gint response, gpointer data) {
    std::unique_ptr<Done> pending(static_cast<Done*>(data));
    (*pending)(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(d));
  };
  g_signal_connect(box, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_widget_show(box);
}

void GtkServices::open_url(const std::string& url, Opened done) {
  launch_uri(url, std::move(done));
}

void GtkServices::open_folder(const std::string& path, Opened done) {
  launch_uri(file_uri(path), std::move(done));
}

void GtkServices::open_file(const std::string& path, Opened done) {
  launch_uri(file_uri(path), std::move(done));
}

// The file manager's own interface selects the item; without one, its folder opens.
void GtkServices::reveal(const std::string& path, Opened done) {
  // The reply arrives after this call has returned, when path may be gone, so the folder for the
  // fallback is stored with the callback.
  struct Pending {
    Opened done;
    std::string folder;
  };
  std::string folder = std::filesystem::path(path).parent_path().string();
  // Without a bus the containing folder is opened directly: for "/home/u/a.txt" that is "/home/u",
  // with nothing selected.
  if (!bus_) return launch_uri(file_uri(folder), std::move(done));
  auto* pending = new Pending{std::move(done), std::move(folder)};
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // The builder's contents are consumed by g_variant_new below, and the call takes over the
  // resulting floating variant, so neither is freed here.
  g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  g_dbus_connection_call(
      bus_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Exactly one of reply and error is set. Any error, whether no file manager offers the
        // interface or 5000 milliseconds pass without an answer, leads to opening the folder, so
        // the callback runs once on either path.
        if (reply) {
          g_variant_unref(reply);
          return p->done({});
        }
        g_error_free(error);
        launch_uri(file_uri(p->folder), std::move(p->done));
      },
      pending);
}

// An unknown name and a folder that is not configured both give an empty result, so the caller
// cannot tell them apart. Only the download folder has a fallback.
std::optional<std::string> GtkServices::user_folder(std::string_view which) {
  auto special = [](GUserDirectory dir) -> std::optional<std::string> {
    // GLib owns this string and returns null for an unset folder, so it is copied and not freed.
    const char* path = g_get_user_special_dir(dir);
    if (path) return std::string(path);
    return std::nullopt;
  };
  if (which == "home") return std::string(g_get_home_dir());
  if (which == "download") {
    if (auto dir = special(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    // No user-dirs entry: the folder the XDG user directories name by default, when it exists.
    std::string fallback = std::string(g_get_home_dir()) + "/Downloads";
    if (g_file_test(fallback.c_str(), G_FILE_TEST_IS_DIR)) return fallback;
    return std::nullopt;
  }
  if (which == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (which == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (which == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (which == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (which == "audio") return special(G_USER_DIRECTORY_MUSIC);
  return std::nullopt;
}

// Call this once, before anything that needs the bus: each call connects another handler and
// replaces bus_ and portal_watch_. The callback is stored before either source is connected
// because both handlers call it without checking that it is set. It is given no details and has to
// look up the current appearance itself.
void GtkServices::watch_theme(std::function<void()> changed) {
  theme_changed_ = std::move(changed);
  auto notify = +[](GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkServices*>(self)->theme_changed_();
  };
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(notify), this);
  // Blocks until the session bus is connected. On failure only the GTK theme name is watched.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  portal_watch_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* params, gpointer self) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        // The & in the format borrows the strings from params, so they must not be freed and are
        // valid only during this handler.
        g_variant_get_child(params, 0, "&s", &ns);
        g_variant_get_child(params, 1, "&s", &key);
        // The subscription has no argument filter, so changes to every portal setting arrive here.
        // Only the colour scheme is passed on; a font change, for example, is dropped.
        if (ns && key && std::string_view(ns) == "org.freedesktop.appearance" &&
            std::string_view(key) == "color-scheme")
          static_cast<GtkServices*>(self)->theme_changed_();
      },
      this, nullptr);
}

bool GtkServices::window_active() { return gtk_window_is_active(window_); }

// A desktop notification through the freedesktop notification service. Answers whether one was
// shown; with no service there is simply none. Its default action brings the window forward.
void GtkServices::notify(const std::string& title, const std::string& body,
                         std::move_only_function<void(bool)> done) {
  if (!bus_) return done(false);
  // Subscribes on the first notification only. A second subscription would raise the window twice
  // for one click.
  if (!action_watch_) {
    action_watch_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.Notifications", "ActionInvoked",
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* params, gpointer self) {
          auto* s = static_cast<GtkServices*>(self);
          guint32 id = 0;
          g_variant_get_child(params, 0, "u", &id);
          // The signal also reports clicks on other programs' notifications, so the window is
          // raised only for an id remembered from one of our own.
          if (std::ranges::find(s->notifications_, id) != s->notifications_.end())
            gtk_window_present(s->window_);
        },
        this, nullptr);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are listed as pairs of key and label: "default" is the key for clicking the
  // notification itself, and "Open" is its label.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(std::string(config::app_id).c_str()));
  const std::string product(config::product_name);
  // Sends the notification without waiting. The required reply type makes a reply of any other
  // shape arrive as an error, so the id can be unpacked below without a further check.
  g_dbus_connection_call(
      bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", product.c_str(), 0u, std::string(config::app_id).c_str(),
                    title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        using Held = std::pair<GtkServices*, std::move_only_function<void(bool)>>;
        auto held = std::unique_ptr<Held>(static_cast<Held*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          g_error_free(error);
          return held->second(false);  // no notification service: nothing to show
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        auto& ids = held->first->notifications_;
        ids.push_back(id);
        // Keeps the latest 64 ids so the list cannot grow without end. The 65th pushes out the
        // oldest, and a click on that notification no longer raises the window.
        if (ids.size() > 64) ids.erase(ids.begin());
        held->second(true);
      },
      new std::pair<GtkServices*, std::move_only_function<void(bool)>>(this, std::move(done)));
}

}  // namespace tolvane::platform::gtk
