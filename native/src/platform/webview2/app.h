#pragma once
// The Windows shell: one window holding the system web view, which shows the compiled-in page
// from a virtual host, with the page bridge, the granted shell services and the system theme.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "base/config.h"
#include "base/worker_pool.h"
#include "shell/app.h"
#include "shell/run.h"
#include "shell/crash_limit.h"
#include "platform/webview2/com_handler.h"
#include "platform/webview2/window_messages.h"
#include "shell/bridge.h"
#include "shell/services.h"

namespace tolvane::platform::webview2 {

// The shell's names this backend implements and uses.
using shell::Answer;
using shell::App;
using shell::Bridge;
using shell::BridgeHost;
using shell::CloseQuestion;
using shell::CrashLimit;
using shell::FileDialogRequest;
using shell::HangQuestion;
using shell::MessageRequest;
using shell::Request;
using shell::run_service;
using shell::RunOptions;
using shell::ServiceBackend;

// The page's own origin: a host under .invalid can never be a real site.
inline constexpr std::wstring_view page_origin = L"https://app.tolvane.invalid/";

class WebView2App final : public App, public BridgeHost, public ServiceBackend {
 public:
  WebView2App(std::function<bool(App&, Request&)> dispatch, RunOptions options);

  // App
  void emit(std::string_view event, Json payload) override {
    bridge_.emit(event, std::move(payload));
  }
  void spawn(std::move_only_function<void()> task) override { pool_.post(std::move(task)); }
  [[nodiscard]] std::optional<std::filesystem::path> resource_dir() const override;
  void set_zoom(double factor) override;

  // BridgeHost
  void schedule_flush() override;
  void deliver(std::string batch) override;
  void shell_service(std::string_view name, const Json& args, Answer answer) override {
    run_service(*this, name, args, std::move(answer));
  }

  // ServiceBackend (services.cpp; notify in notify.cpp)
  std::optional<Json> window_query(std::string_view query) override;
  void file_dialog(const FileDialogRequest& request, Picked done) override;
  void message_box(const MessageRequest& request,
                   std::move_only_function<void(bool)> done) override;
  void open_url(const std::string& url, Opened done) override;
  void open_folder(const std::string& path, Opened done) override;
  // Also the App's: the Open command's file, after its checks.
  void open_file(const std::string& path, Opened done) override;
  void reveal(const std::string& path, Opened done) override;
  std::optional<std::string> user_folder(std::string_view which) override;
  bool window_active() override;
  void notify(const std::string& title, const std::string& body,
              std::move_only_function<void(bool)> done) override;

  // Creates the window and starts the runtime; a description of the failure if that fails.
  std::string build(const config::WindowConfig& cfg);
  // The message loop; returns when the window has closed, with the description of a start-up
  // failure that closed it, if one did.
  std::string run();
  [[nodiscard]] bool failure_told() const { return failure_told_; }
  // Once the window goes for good, whichever way: the application's last word, given once.
  void before_exit();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Starts the runtime and makes the web view, at start-up and after the browser process ended;
  // a description of the failure if it cannot even be asked for.
  std::string start_web_view();
  void fail(std::string description);
  HRESULT on_controller(webview2::ICoreWebView2Controller* controller);
  void on_process_failed(webview2::ProcessFailedKind kind);
  // Wait or Reload, while the page does not answer.
  void ask_about_hang();
  void restart_web_view();
  void finish_script(std::uint64_t generation);
  void abandon_script();
  void fit_view();
  void follow_system_theme();
  void apply_background();
  // Whether the window and the web view are painted dark until the page paints.
  [[nodiscard]] bool first_frame_dark_now() const;
  void focus_view();
  void open_outside(std::wstring_view uri);
  // WM_CLOSE: asks first when closing would stop something; the window stays on No.
  void close_requested();

  // The tray icon and its balloon (notify.cpp).
  void show_notification(const std::string& title, const std::string& body,
                         std::move_only_function<void(bool)> done);
  void bring_forward();
  bool add_tray_icon();
  void remove_tray_icon();

  // Runs work on the next turn of the window's message loop (services.cpp).
  void defer(std::move_only_function<void()> work);
  void show_file_dialog(const FileDialogRequest& request, Picked done);

  RunOptions options_;
  std::string secret_;
  WorkerPool pool_;
  Bridge bridge_;
  config::WindowConfig config_{};
  std::atomic<HWND> hwnd_{nullptr};
  // UI-thread work put off to the next turn of the message loop (see defer).
  std::deque<std::move_only_function<void()>> deferred_;
  std::atomic<bool> flush_wanted_{false};
  std::wstring runtime_dll_;
  webview2::Ref<webview2::ICoreWebView2Environment> environment_;
  webview2::Ref<webview2::ICoreWebView2Controller> controller_;
  // The page's zoom factor, given again to a view made after the browser process failed.
  double zoom_ = 1.0;
  webview2::Ref<webview2::ICoreWebView2> view_;
  // The batch in the page: the runtime's answer to an ExecuteScript of a view that has gone never
  // comes, so the bridge is told itself and a late answer is known by its number.
  std::uint64_t script_number_ = 0;
  bool script_pending_ = false;
  // Browser process ends since the page last loaded: the view is made again a few times only.
  int browser_failures_ = 0;
  CrashLimit page_deaths_;
  bool hang_asked_ = false;  // the question is up, or on its way
  // After Wait, the runtime keeps reporting the same stuck page every few seconds: not asked
  // again before this.
  std::chrono::steady_clock::time_point hang_quiet_until_{};
  HBRUSH background_ = nullptr;
  std::string theme_;
  std::string failure_;
  // The close question is on screen: a second close waits for its answer.
  bool asking_ = false;
  bool exited_ = false;
  bool tray_icon_ = false;
  bool failure_told_ = false;  // the user has seen why the start failed
};

}  // namespace tolvane::platform::webview2
