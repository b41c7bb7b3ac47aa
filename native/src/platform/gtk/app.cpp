// The Linux shell: one GTK window holding a WebKitGTK view that shows the compiled-in page over
// the tolvane:// scheme, with the page bridge, the granted shell services and the system theme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/config.h"
#include "base/worker_pool.h"
#include "desktop/theme.h"
#include "page/page_files.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/renderer.h"
#include "platform/gtk/services.h"
#include "platform/process.h"
#include "shell/run.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/crash_limit.h"
#include "shell/palette.h"

namespace tolvane::platform::gtk {

using namespace tolvane::shell;

namespace {

constexpr const char* scheme = "tolvane";
constexpr std::string_view page_origin = "tolvane://app/";
constexpr std::string_view theme_event = "tolvane://theme-changed";
// Run as the body of a function whose arguments are the dictionary passed with it.
constexpr std::string_view receive_call = "window.__TOLVANE_RECEIVE__(batch);";

std::string random_secret() {
  gchar* uuid = g_uuid_string_random();
  std::string out(uuid);
  g_free(uuid);
  return out;
}

// A widget takes its own direction or the program's, never its parent's: set it on the whole tree.
void set_direction_within(GtkWidget* widget, GtkTextDirection direction) {
  gtk_widget_set_direction(widget, direction);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer d) {
          set_direction_within(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(d)));
        },
        GINT_TO_POINTER(direction));
}

class GtkApp final : public App, public BridgeHost {
 public:
  GtkApp(std::function<bool(App&, Request&)> dispatch, RunOptions options)
      : options_(options),
        secret_(random_secret()),
        bridge_(
            *this, [this, d = std::move(dispatch)](Request& r) { return d(*this, r); }, secret_) {}

  // App
  void emit(std::string_view event, Json payload) override {
    bridge_.emit(event, std::move(payload));
  }
  void spawn(std::move_only_function<void()> task) override { pool_.post(std::move(task)); }
  [[nodiscard]] std::optional<std::filesystem::path> resource_dir() const override {
    return platform::resource_dir();
  }
  void set_zoom(double factor) override {
    if (view_) webkit_web_view_set_zoom_level(view_, factor);
  }
  void open_file(const std::string& path, OpenedCallback done) override {
    if (!services_) return done(std::unexpected(std::string("the window is not open")));
    services_->open_file(path, std::move(done));
  }

  // BridgeHost
  void schedule_flush() override {
    // Thread-safe: wakes the default main context, which then delivers one batch per turn.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->bridge_.flush();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  void deliver(std::string batch) override {
    if (!view_) return bridge_.script_done();
    // The batch goes over as an argument: a string the page parses, not a script to compile.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "batch",
                                g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
    webkit_web_view_call_async_javascript_function(
        view_, receive_call.data(), static_cast<gssize>(receive_call.size()),
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), result, &error))
            g_object_unref(value);
          if (error) g_error_free(error);
          static_cast<GtkApp*>(self)->bridge_.script_done();
        },
        this);
  }
  void shell_service(std::string_view name, const Json& args, Answer answer) override {
    run_service(*services_, name, args, std::move(answer));
  }

  std::string build(const config::WindowConfig& cfg);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer);
  static void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  void follow_system_theme();
  void paint_background();
  GtkCssProvider* window_css_ = nullptr;  // the window's background, in the page's palette
  CrashLimit page_deaths_;
  GtkWidget* hang_dialog_ = nullptr;  // Wait or Reload, while the page does not answer

 public:
  // Called once, when the window is gone for good.
  void before_exit() {
    if (exiting_) return;
    exiting_ = true;
    if (options_.before_exit) options_.before_exit(*this);
  }

 private:
  bool exiting_ = false;
  bool watching_theme_ = false;

  RunOptions options_;
  std::string secret_;
  WorkerPool pool_;
  Bridge bridge_;
  std::unique_ptr<GtkServices> services_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string theme_;
};

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const page::PageFile* file = page::find_page_file(path ? path : "/");
  std::optional<std::string> body;
  if (file) body = page::decompress(*file);
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No page file at %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* held = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(held->size()));
  std::string type(file->mime);
  webkit_uri_scheme_response_set_content_type(response, (type + "; charset=utf-8").c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  auto* app = static_cast<GtkApp*>(self);
  // Only the page's own origin is answered.
  const char* uri = app->view_ ? webkit_web_view_get_uri(app->view_) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(page_origin)) return;
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  app->bridge_.on_message(text);
  g_free(text);
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(page_origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view never leaves the page: a web address the user followed opens in the browser.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) open_followed_link(*app->services_, uri);
  return TRUE;
}

void GtkApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (event == WEBKIT_LOAD_STARTED) app->bridge_.page_reset();
  if (event == WEBKIT_LOAD_FINISHED && !app->watching_theme_) {
    // Connecting to the session bus blocks the UI thread: not before the page is up. A change
    // made in the meantime is caught by looking again once watching.
    app->watching_theme_ = true;
    app->services_->watch_theme([app] { app->follow_system_theme(); });
    app->follow_system_theme();
  }
  if (event == WEBKIT_LOAD_FINISHED && app->options_.report_load) {
    std::printf("page-loaded %.3f\n", static_cast<double>(g_get_monotonic_time()) / 1000.0);
    std::fflush(stdout);
  }
}

void GtkApp::on_web_process_terminated(WebKitWebView* view,
                                       WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (app->hang_dialog_) gtk_widget_destroy(app->hang_dialog_);
  // Ended on purpose, by Reload in the question below: not a crash.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    webkit_web_view_reload(view);
    return;
  }
  // The page's process died (out of memory, a crash): bring the page back, unless it keeps dying.
  if (app->page_deaths_.may_reload(CrashLimit::Clock::now())) {
    webkit_web_view_reload(view);
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(app->window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                             GTK_BUTTONS_CLOSE, "%s", CrashLimit::message);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::product_name).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

// A modal question under the product's name with two buttons, each with its first letter as its
// access key: `keep` answers GTK_RESPONSE_CANCEL (as Escape does, its default), `act`
// GTK_RESPONSE_ACCEPT.
GtkWidget* two_way_question(GtkWindow* parent, GtkMessageType type, const std::string& text,
                            const std::string& keep, const std::string& act) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
  const std::string keep_label = "_" + keep, act_label = "_" + act;
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), keep_label.c_str(), GTK_RESPONSE_CANCEL,
                         act_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::product_name).c_str());
  return dialog;
}

// WebKit marks the page's process unresponsive when it has not answered for a few seconds: ask
// whether to wait or to reload. Should the page answer again meanwhile, the question goes by
// itself; Escape or closing it means Wait.
void GtkApp::on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    if (app->hang_dialog_) gtk_widget_destroy(app->hang_dialog_);
    return;
  }
  if (app->hang_dialog_ || app->exiting_) return;
  const HangQuestion question = app->options_.hang_question
                                    ? app->options_.hang_question()
                                    : HangQuestion{"The page is not responding.", "Wait", "Reload"};
  GtkWidget* dialog = two_way_question(GTK_WINDOW(app->window_), GTK_MESSAGE_WARNING, question.text,
                                       question.wait, question.reload);
  app->hang_dialog_ = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer owner) {
                     static_cast<GtkApp*>(owner)->hang_dialog_ = nullptr;
                   }),
                   app);
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* box, int response, gpointer owner) {
                     auto* window = static_cast<GtkApp*>(owner);
                     gtk_widget_destroy(GTK_WIDGET(box));
                     // Its process is ended; web-process-terminated then loads the page anew.
                     if (response == GTK_RESPONSE_ACCEPT && window->view_)
                       webkit_web_view_terminate_web_process(window->view_);
                   }),
                   app);
  gtk_widget_show_all(dialog);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tolvane");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                     return static_cast<GtkApp*>(app)->view_;
                   }),
                   self);
}

gboolean GtkApp::on_delete(GtkWidget* window, GdkEvent*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const CloseQuestion question =
      app->options_.close_question ? app->options_.close_question(*app) : CloseQuestion{};
  if (!question.text.empty()) {
    // Escape, like Cancel, keeps the window.
    GtkWidget* dialog = two_way_question(GTK_WINDOW(window), GTK_MESSAGE_QUESTION, question.text,
                                         question.cancel, question.quit);
    if (question.right_to_left) set_direction_within(dialog, GTK_TEXT_DIR_RTL);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (response != GTK_RESPONSE_ACCEPT) return TRUE;  // the window stays
  }
  app->before_exit();
  return FALSE;
}

gboolean GtkApp::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                 WebKitHitTestResult*, gpointer) {
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* it = items; it;) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    it = it->next;
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  // Nothing left (the page's own menu is what it shows): no empty menu.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void GtkApp::follow_system_theme() {
  std::string now = desktop::system_dark() ? "dark" : "light";
  if (now == theme_) return;
  theme_ = now;
  // Setting it reloads GTK's whole theme even when unchanged: a third of a second at start.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (dark != (theme_ == "dark"))
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 theme_ == "dark" ? TRUE : FALSE, nullptr);
  services_->set_theme(theme_);
  paint_background();
  emit(theme_event, Json(theme_));
}

// Under the page, in its palette, so that nothing of the other shows before the page paints.
void GtkApp::paint_background() {
  if (!view_) return;
  const std::string chosen = options_.chosen_theme ? options_.chosen_theme() : "";
  const Rgb c = page_background(first_frame_dark(chosen, theme_ == "dark"));
  const GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &colour);
  // The window's own background shows until the web view has drawn its first frame.
  if (!window_css_) {
    window_css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(window_css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", c.r, c.g, c.b);
  gtk_css_provider_load_from_data(window_css_, css, -1, nullptr);
}

std::string GtkApp::build(const config::WindowConfig& cfg) {
  g_set_prgname(std::string(config::app_id).c_str());
  g_set_application_name(std::string(config::product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return "the display cannot be opened (is DISPLAY set?)";
  share_own_clipboard();

  // Local storage and the rest of the page's data live in the application's own data folder.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/tolvane";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/tolvane";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(context, scheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::tolvane", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "tolvane");
  std::string script =
      bridge_script("window.webkit.messageHandlers.tolvane.postMessage(text)", secret_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a GPU the compositor runs GL in Mesa's software rasteriser, which doubles the memory
  // of the process tree and paints no faster than WebKit's own software path.
  if (software_gl_only())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(cfg.title).c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, cfg.resizable);
  gtk_window_set_decorated(window, cfg.decorated);
  gtk_window_set_icon_name(window, std::string(config::app_id).c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  services_ = std::make_unique<GtkServices>(window, view_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
  g_signal_connect(
      view_, "close",
      G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The view's menu offers no way to leave or reload the page: a reload is no use in this window.
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  // The zoom kept from the last run holds from the page's first frame on.
  if (options_.zoom) webkit_web_view_set_zoom_level(view_, options_.zoom());
  std::string entry = std::string(page_origin) + std::string(cfg.entry);
  webkit_web_view_load_uri(view_, entry.c_str());

  // The window follows the system's light or dark setting, and tells the page when it changes
  // (watched from the page's first load on).
  follow_system_theme();
  if (cfg.visible) gtk_widget_show_all(window_);
  if (cfg.focused) gtk_window_present(window);
  if (options_.window_ready)
    options_.window_ready(*this, [window] {
      g_idle_add(
          [](gpointer w) -> gboolean {
            gtk_window_present(GTK_WINDOW(w));
            return G_SOURCE_REMOVE;
          },
          window);
    });
  return {};
}

}  // namespace

}  // namespace tolvane::platform::gtk

// The window's run function, as shell/run.h declares it, on GTK.
namespace tolvane::shell {

using platform::gtk::GtkApp;

void tell_start_failure(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::string run_application(const config::WindowConfig& window,
                            const std::function<void(App&)>& setup,
                            std::function<bool(App&, Request&)> dispatch, RunOptions options) {
  auto* app = new GtkApp(std::move(dispatch), options);  // lives until the process ends
  setup(*app);
  if (std::string failure = app->build(window); !failure.empty()) return failure;
  gtk_main();
  app->before_exit();
  // The window has closed. Engines still running are left alone, and the threads still reading
  // them are not waited for: end the process here rather than unwinding under their feet.
  platform::gtk::keep_clipboard_after_exit();
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace tolvane::shell
