// The Windows shell under Wine: our COM declarations' slot numbers, the page files as served, the
// runtime loader's search and its failures, and the real application driven end to end by a
// stand-in runtime (stand_in_runtime.cpp) in place of the browser.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/hand_over.h"
#include "page/page_files.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "platform/webview2/loader.h"
#include "platform/webview2/com.h"

namespace {

using namespace tolvane::platform::webview2;
namespace fs = std::filesystem;

// The vtable slot of a virtual member function: GCC's pointer to a virtual member holds one plus
// the slot's byte offset in the vtable.
template <class F>
std::size_t slot(F f) {
  struct {
    std::uintptr_t pointer;
    std::ptrdiff_t adjust;
  } raw;
  static_assert(sizeof(F) == sizeof raw);
  std::memcpy(&raw, &f, sizeof raw);
  return (raw.pointer - 1) / sizeof(void*);
}

TEST(Webview2Com, EveryMethodTheHostCallsSitsInItsSlot) {
  struct Row {
    const char* name;
    std::size_t slot, expected;
  };
  const Row rows[] = {
      {"Environment::CreateCoreWebView2Controller",
       slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment::CreateWebResourceResponse",
       slot(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {"Controller::put_IsVisible", slot(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller::put_Bounds", slot(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::put_ZoomFactor", slot(&ICoreWebView2Controller::put_ZoomFactor), 8},
      {"Controller::MoveFocus", slot(&ICoreWebView2Controller::MoveFocus), 12},
      {"Controller::NotifyParentWindowPositionChanged",
       slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller::Close", slot(&ICoreWebView2Controller::Close), 24},
      {"Controller::get_CoreWebView2", slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"Settings::put_IsWebMessageEnabled", slot(&ICoreWebView2Settings::put_IsWebMessageEnabled),
       6},
      {"Settings::put_IsStatusBarEnabled", slot(&ICoreWebView2Settings::put_IsStatusBarEnabled),
       10},
      {"Settings::put_AreDevToolsEnabled", slot(&ICoreWebView2Settings::put_AreDevToolsEnabled),
       12},
      {"Settings::put_IsZoomControlEnabled", slot(&ICoreWebView2Settings::put_IsZoomControlEnabled),
       18},
      {"WebView::get_Settings", slot(&ICoreWebView2::get_Settings), 3},
      {"WebView::Navigate", slot(&ICoreWebView2::Navigate), 5},
      {"WebView::add_NavigationStarting", slot(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView::add_NavigationCompleted", slot(&ICoreWebView2::add_NavigationCompleted), 15},
      {"WebView::add_FrameNavigationStarting", slot(&ICoreWebView2::add_FrameNavigationStarting),
       17},
      {"WebView::add_ProcessFailed", slot(&ICoreWebView2::add_ProcessFailed), 25},
      {"WebView::AddScriptToExecuteOnDocumentCreated",
       slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"WebView::ExecuteScript", slot(&ICoreWebView2::ExecuteScript), 29},
      {"WebView::Reload", slot(&ICoreWebView2::Reload), 31},
      {"WebView::add_WebMessageReceived", slot(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView::add_NewWindowRequested", slot(&ICoreWebView2::add_NewWindowRequested), 44},
      {"WebView::add_WebResourceRequested", slot(&ICoreWebView2::add_WebResourceRequested), 55},
      {"WebView::AddWebResourceRequestedFilter",
       slot(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"WebMessageArgs::get_Source", slot(&ICoreWebView2WebMessageReceivedEventArgs::get_Source),
       3},
      {"WebMessageArgs::TryGetWebMessageAsString",
       slot(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {"NavigationArgs::get_Uri", slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {"NavigationArgs::get_IsUserInitiated",
       slot(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated), 4},
      {"NavigationArgs::put_Cancel", slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel),
       8},
      {"NewWindowArgs::get_Uri", slot(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
      {"NewWindowArgs::put_Handled", slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled),
       6},
      {"NewWindowArgs::get_IsUserInitiated",
       slot(&ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated), 8},
      {"ResourceArgs::get_Request", slot(&ICoreWebView2WebResourceRequestedEventArgs::get_Request),
       3},
      {"ResourceArgs::put_Response",
       slot(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
      {"Request::get_Uri", slot(&ICoreWebView2WebResourceRequest::get_Uri), 3},
      {"ProcessFailedArgs::get_ProcessFailedKind",
       slot(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
      {"EnvironmentCompleted::Invoke",
       slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {"ControllerCompleted::Invoke",
       slot(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
      {"AddScriptCompleted::Invoke",
       slot(&ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::Invoke), 3},
      {"ExecuteScriptCompleted::Invoke", slot(&ICoreWebView2ExecuteScriptCompletedHandler::Invoke),
       3},
      {"WebMessageReceived::Invoke", slot(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
      {"NavigationStarting::Invoke", slot(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
      {"NavigationCompleted::Invoke", slot(&ICoreWebView2NavigationCompletedEventHandler::Invoke),
       3},
      {"NewWindowRequested::Invoke", slot(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
      {"WebResourceRequested::Invoke", slot(&ICoreWebView2WebResourceRequestedEventHandler::Invoke),
       3},
      {"ProcessFailed::Invoke", slot(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
      {"NavigationCompletedArgs::get_IsSuccess",
       slot(&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess), 3},
      {"Settings3::put_AreBrowserAcceleratorKeysEnabled",
       slot(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
      {"Controller2::put_DefaultBackgroundColor",
       slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {"WebView11::add_ContextMenuRequested", slot(&ICoreWebView2_11::add_ContextMenuRequested),
       100},
      {"ContextMenuArgs::get_MenuItems",
       slot(&ICoreWebView2ContextMenuRequestedEventArgs::get_MenuItems), 3},
      {"ContextMenuArgs::get_ContextMenuTarget",
       slot(&ICoreWebView2ContextMenuRequestedEventArgs::get_ContextMenuTarget), 4},
      {"ContextMenuArgs::put_Handled",
       slot(&ICoreWebView2ContextMenuRequestedEventArgs::put_Handled), 8},
      {"ContextMenuTarget::get_IsEditable", slot(&ICoreWebView2ContextMenuTarget::get_IsEditable),
       4},
      {"ContextMenuItems::get_Count", slot(&ICoreWebView2ContextMenuItemCollection::get_Count), 3},
      {"ContextMenuItems::GetValueAtIndex",
       slot(&ICoreWebView2ContextMenuItemCollection::GetValueAtIndex), 4},
      {"ContextMenuItems::RemoveValueAtIndex",
       slot(&ICoreWebView2ContextMenuItemCollection::RemoveValueAtIndex), 5},
      {"ContextMenuItem::get_Name", slot(&ICoreWebView2ContextMenuItem::get_Name), 3},
      {"ContextMenuRequested::Invoke", slot(&ICoreWebView2ContextMenuRequestedEventHandler::Invoke),
       3},
      {"Options::get_AdditionalBrowserArguments",
       slot(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3},
      {"Options::put_AdditionalBrowserArguments",
       slot(&ICoreWebView2EnvironmentOptions::put_AdditionalBrowserArguments), 4},
      {"Options::get_Language", slot(&ICoreWebView2EnvironmentOptions::get_Language), 5},
      {"Options::put_Language", slot(&ICoreWebView2EnvironmentOptions::put_Language), 6},
      {"Options::get_TargetCompatibleBrowserVersion",
       slot(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7},
      {"Options::put_TargetCompatibleBrowserVersion",
       slot(&ICoreWebView2EnvironmentOptions::put_TargetCompatibleBrowserVersion), 8},
      {"Options::get_AllowSingleSignOnUsingOSPrimaryAccount",
       slot(&ICoreWebView2EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount), 9},
      {"Options::put_AllowSingleSignOnUsingOSPrimaryAccount",
       slot(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
  };
  for (const Row& row : rows) EXPECT_EQ(row.slot, row.expected) << row.name;
}

fs::path unix_path(const char* path) { return fs::path(std::string("Z:") + path); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every document, style sheet and script in the page's folder, by name.
std::vector<std::string> page_folder_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(unix_path(TOLVANE_PAGE_DIR))) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".html" || ext == ".css" || ext == ".js"))
      names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

std::string page_type(const std::string& name) {
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".css")) return "text/css";
  return "text/javascript";
}

TEST(Webview2Page, EveryFileOfThePageFolderIsCompiledInAndDecodesToItsSource) {
  std::vector<std::string> names;
  for (const auto& file : tolvane::page::page_files()) {
    names.emplace_back(file.name);
    EXPECT_EQ(file.mime, page_type(names.back()));
    auto body = tolvane::page::decompress(file);
    ASSERT_TRUE(body) << file.name;
    EXPECT_TRUE(*body == read_file(unix_path(TOLVANE_PAGE_DIR) / std::string(file.name)))
        << file.name;
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, page_folder_files());
}

// The registry records of the runtime's channels, in the Wine prefix the tests run in.
constexpr const wchar_t* stable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* beta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* canary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

std::wstring client_state(const wchar_t* channel) {
  return std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
}

void clear_runtime() {
  for (const wchar_t* channel : {stable, beta, L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", canary})
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        RegDeleteKeyExW(hive, client_state(channel).c_str(), view, 0);
}

void register_runtime(HKEY hive, REGSAM view, const fs::path& folder,
                      const wchar_t* channel = stable) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, client_state(channel).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::wstring value = folder.wstring();
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// A runtime folder laid out as the installer lays it out, with the stand-in as its DLL.
fs::path runtime_folder(const std::string& version, bool with_dll) {
  fs::path folder = fs::temp_directory_path() / "tolvane-runtime" / version;
  fs::remove_all(folder);
  fs::create_directories(folder / "EBWebView" / "x64");
  if (with_dll)
    fs::copy_file(unix_path(STAND_IN_DLL),
                  folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  return folder;
}

class Webview2Loader : public ::testing::Test {
 protected:
  void SetUp() override { clear_runtime(); }
  void TearDown() override { clear_runtime(); }
};

TEST_F(Webview2Loader, FindsTheRuntimeInEitherHiveAndView) {
  fs::path folder = runtime_folder("120.0.2210.91", true);
  for (auto [hive, view] : {std::pair{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                            std::pair{HKEY_CURRENT_USER, KEY_WOW64_32KEY},
                            std::pair{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}}) {
    clear_runtime();
    register_runtime(hive, static_cast<REGSAM>(view), folder.wstring() + L"\\");
    auto found = find_runtime();
    ASSERT_TRUE(found) << found.error().description;
    EXPECT_EQ(fs::path(*found), folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  }
}

TEST_F(Webview2Loader, ReportsAMissingRuntimeAndAFolderWithoutItsDll) {
  auto none = find_runtime();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().description, "the Microsoft Edge WebView2 Runtime is not installed");

  // What an uninstall leaves behind counts as nothing.
  register_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, runtime_folder("0.0.0.0", false));
  ASSERT_FALSE(find_runtime());
  EXPECT_EQ(find_runtime().error().description,
            "the Microsoft Edge WebView2 Runtime is not installed");

  fs::path empty = runtime_folder("121.0.1.1", false);
  register_runtime(HKEY_CURRENT_USER, KEY_WOW64_32KEY, empty);
  auto broken = find_runtime();
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().description.find("has no EmbeddedBrowserWebView.dll"), std::string::npos)
      << broken.error().description;
  EXPECT_NE(broken.error().description.find("121.0.1.1"), std::string::npos);
  EXPECT_FALSE(broken.error().too_old);

  // A DLL without the export is refused with a description, not called.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  auto refused =
      create_environment(std::wstring(system) + L"\\version.dll", L"C:\\x", nullptr, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("does not offer an environment"), std::string::npos);
  auto missing = create_environment(empty.wstring() + L"\\nothing.dll", L"C:\\x", nullptr, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot be loaded"), std::string::npos);
}

TEST_F(Webview2Loader, TakesTheStableChannelFirstThenBetaDevCanaryAndPassesOverOldRuntimes) {
  fs::path stable_dll =
      runtime_folder("124.0.2478.51", true) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
  fs::path beta_folder = runtime_folder("125.0.2535.13", true);
  register_runtime(HKEY_CURRENT_USER, KEY_WOW64_32KEY, beta_folder, beta);
  register_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY,
                   stable_dll.parent_path().parent_path().parent_path());
  auto found = find_runtime();
  ASSERT_TRUE(found) << found.error().description;
  EXPECT_EQ(fs::path(*found), stable_dll);

  // A stable runtime older than the interfaces the host calls is passed over for a newer Beta.
  clear_runtime();
  register_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, runtime_folder("101.0.1185.38", true));
  register_runtime(HKEY_CURRENT_USER, KEY_WOW64_32KEY, beta_folder, beta);
  found = find_runtime();
  ASSERT_TRUE(found) << found.error().description;
  EXPECT_EQ(fs::path(*found), beta_folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");

  // Only old ones: refused as too old, by version; the oldest that counts is taken.
  clear_runtime();
  register_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, runtime_folder("98.0.1108.62", true));
  register_runtime(HKEY_CURRENT_USER, KEY_WOW64_32KEY, runtime_folder("101.0.1185.39", true),
                   canary);
  ASSERT_TRUE(find_runtime());
  clear_runtime();
  register_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, runtime_folder("98.0.1108.62", true));
  auto old = find_runtime();
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().too_old);
  EXPECT_EQ(old.error().version, L"98.0.1108.62");
  EXPECT_NE(old.error().description.find("is too old"), std::string::npos)
      << old.error().description;

  // Versions are read as four numbers, never as text ("98" is older than "101").
  EXPECT_EQ(parse_runtime_version(L"101.0.1185.39"), (std::array<unsigned, 4>{101, 0, 1185, 39}));
  for (const wchar_t* bad :
       {L"", L"101.0.1185", L"101.0.1185.39.1", L"101.0.x.39", L"101..1185.39"})
    EXPECT_FALSE(parse_runtime_version(bad)) << fs::path(bad).string();
}

struct AppRun {
  DWORD exit_code = 0;
  std::string output;
  std::vector<std::wstring> boxes;  // the texts of message boxes, which were closed
  std::vector<std::wstring> box_titles;
};

// The button pressed in a message box, by the box's text and how many came before it;
// press_escape presses the Esc key in it instead.
using Press = std::function<WPARAM(const std::wstring& text, std::size_t earlier)>;
constexpr WPARAM press_escape = 0;

// Starts the application (or another build of it) with the arguments given, presses a button in
// each message box it shows (OK unless told otherwise), and waits for it to end. Messages sent to
// this thread's windows are taken meanwhile.
AppRun run_application(const char* executable = TOLVANE_EXE, Press press = nullptr,
                       const std::wstring& arguments = L"") {
  AppRun run;
  fs::path log = fs::temp_directory_path() / "tolvane-webview2-run.log";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + unix_path(executable).wstring() + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    CloseHandle(out);
    ADD_FAILURE() << "tolvane.exe does not start";
    return run;
  }
  CloseHandle(out);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT) !=
         WAIT_OBJECT_0) {
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
    // A box already pressed is not counted again while it goes (Esc takes a moment longer than a
    // button's command); a box gone may hand its handle to a later one.
    static std::set<HWND> pressed;
    std::erase_if(pressed, [](HWND h) { return !IsWindow(h); });
    struct Search {
      DWORD pid;
      AppRun* run;
      Press* press;
      std::set<HWND>* pressed;
    } search{process.dwProcessId, &run, &press, &pressed};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          wchar_t cls[64] = {};
          GetClassNameW(hwnd, cls, 64);
          if (pid != s->pid || std::wstring_view(cls) != L"#32770" || !IsWindowVisible(hwnd) ||
              s->pressed->contains(hwnd))
            return TRUE;
          std::wstring text;
          EnumChildWindows(
              hwnd,
              [](HWND child, LPARAM t) -> BOOL {
                wchar_t buffer[2048] = {};
                GetWindowTextW(child, buffer, 2048);
                *reinterpret_cast<std::wstring*>(t) += buffer;
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&text));
          wchar_t title[256] = {};
          GetWindowTextW(hwnd, title, 256);
          const WPARAM button = *s->press ? (*s->press)(text, s->run->boxes.size()) : IDOK;
          s->run->boxes.push_back(text);
          s->run->box_titles.push_back(title);
          s->pressed->insert(hwnd);
          if (button == press_escape) {
            // As typed: to the control with the focus, where the box's own loop reads it.
            HWND focus = GetWindow(hwnd, GW_CHILD);
            for (HWND c = focus; c; c = GetWindow(c, GW_HWNDNEXT))
              if (GetWindowLongW(c, GWL_STYLE) & BS_DEFPUSHBUTTON) focus = c;
            PostMessageW(focus ? focus : hwnd, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageW(focus ? focus : hwnd, WM_KEYUP, VK_ESCAPE, 0xC0010001);
          } else {
            PostMessageW(hwnd, WM_COMMAND, button, 0);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(process.hProcess, 99);
      ADD_FAILURE() << "tolvane.exe did not end";
    }
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  run.output = read_file(log);
  return run;
}

// A launch on a data folder that another process holds hands its link over and ends, before it
// looks for the runtime or shows anything (there is no runtime here: it would say so).
TEST_F(Webview2Loader, ALaterLaunchHandsItsLinkToTheRunningOneAndEnds) {
  using namespace tolvane;
  auto data = platform::app_data_dir();
  ASSERT_TRUE(data);
  auto claim = platform::claim_instance(*data, desktop::hand_over_message(""));
  ASSERT_EQ(claim.outcome, platform::Claim::Outcome::first) << claim.error;
  std::vector<std::string> heard;
  claim.instance->receive([&](std::string link) { heard.push_back(std::move(link)); });

  AppRun run = run_application(TOLVANE_EXE, nullptr, L"https://example.org/watch?v=\u00fc");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(heard, std::vector<std::string>{"https://example.org/watch?v=\xc3\xbc"});

  // Two links are not one: refused with a status of their own, and nothing is handed over; the
  // user, who has no console to read, is told in a box.
  AppRun two = run_application(TOLVANE_EXE, nullptr, L"https://a.example/1 https://b.example/2");
  EXPECT_EQ(two.exit_code, 2u) << two.output;
  ASSERT_EQ(two.boxes.size(), 1u) << two.output;
  EXPECT_NE(fs::path(two.boxes[0]).string().find("Give at most one link."), std::string::npos);
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(Webview2Loader, WithoutARuntimeTheUserIsToldWhereToGetIt) {
  AppRun run = run_application();
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(
      run.output.find("Running the application failed: the Microsoft Edge WebView2 Runtime is "
                      "not installed"),
      std::string::npos)
      << run.output;
  ASSERT_FALSE(run.boxes.empty());
  EXPECT_NE(run.boxes[0].find(L"WebView2 Runtime"), std::wstring::npos);
  EXPECT_NE(run.boxes[0].find(L"Evergreen"), std::wstring::npos);
  EXPECT_NE(run.boxes[0].find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos);
}

TEST_F(Webview2Loader, WithARuntimeTooOldTheUserIsToldToUpdateIt) {
  register_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, runtime_folder("95.0.1020.44", true));
  AppRun run = run_application();
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.output.find("Running the application failed: the Microsoft Edge WebView2 Runtime "
                            "95.0.1020.44 is too old"),
            std::string::npos)
      << run.output;
  ASSERT_FALSE(run.boxes.empty());
  EXPECT_NE(run.boxes[0].find(L"WebView2 Runtime"), std::wstring::npos);
  EXPECT_NE(run.boxes[0].find(L"95.0.1020.44, is too old"), std::wstring::npos);
  EXPECT_NE(run.boxes[0].find(L"101.0.1185.39 or newer"), std::wstring::npos);
  EXPECT_NE(run.boxes[0].find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos);
}

// The report of the stand-in runtime: lines "key rest".
std::multimap<std::string, std::string> parse_report(const std::string& text) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    out.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  return out;
}

std::vector<std::string> all(const std::multimap<std::string, std::string>& r,
                             const std::string& key) {
  std::vector<std::string> out;
  auto [from, to] = r.equal_range(key);
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

std::string one(const std::multimap<std::string, std::string>& r, const std::string& key) {
  auto v = all(r, key);
  return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " lines>";
}

// Runs a build of the application on the stand-in runtime and returns its report.
std::multimap<std::string, std::string> run_on_stand_in(const char* executable, AppRun& run,
                                                        const char* scenario = nullptr,
                                                        Press press = nullptr) {
  register_runtime(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, runtime_folder("122.0.2365.92", true));
  fs::path report_path = fs::temp_directory_path() / "tolvane-stand-in-report";
  fs::remove(report_path);
  SetEnvironmentVariableW(L"TOLVANE_STAND_IN_REPORT", report_path.c_str());
  // Read by the automation build only.
  SetEnvironmentVariableW(L"TOLVANE_REMOTE_DEBUGGING_PORT", L"9333");
  SetEnvironmentVariableA("TOLVANE_STAND_IN_SCENARIO", scenario);
  run = run_application(executable, std::move(press));
  SetEnvironmentVariableW(L"TOLVANE_STAND_IN_SCENARIO", nullptr);
  SetEnvironmentVariableW(L"TOLVANE_STAND_IN_REPORT", nullptr);
  SetEnvironmentVariableW(L"TOLVANE_REMOTE_DEBUGGING_PORT", nullptr);
  return parse_report(read_file(report_path));
}

TEST_F(Webview2Loader, TheApplicationRunsOnTheStandInRuntime) {
  AppRun run;
  auto r = run_on_stand_in(TOLVANE_EXE, run);
  fs::path report_path = fs::temp_directory_path() / "tolvane-stand-in-report";
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_TRUE(run.boxes.empty());
  ASSERT_FALSE(r.empty()) << "no report; output: " << run.output;
  using Lines = std::vector<std::string>;

  // Start-up: an installed runtime, the user data folder under local application data, handlers
  // that answer QueryInterface as COM requires; the second environment follows the simulated end
  // of the browser process.
  EXPECT_EQ(all(r, "environment"), (Lines{"1", "2"}));
  EXPECT_EQ(all(r, "runtime_type"), (Lines{"0", "0"}));
  for (const auto& folder : all(r, "user_data")) {
    EXPECT_TRUE(folder.ends_with("\\Tolvane\\WebView2")) << folder;
    EXPECT_NE(folder.find("AppData\\Local"), std::string::npos) << folder;
  }
  for (const auto& h : all(r, "handler")) EXPECT_TRUE(h.ends_with(" ok")) << h;
  EXPECT_EQ(all(r, "handler").size(), 4u);
  // The release build passes options, with the oldest runtime it works with as its target and no
  // browser arguments, whatever the environment says.
  EXPECT_EQ(all(r, "options_arguments"), (Lines{"", ""}));
  EXPECT_EQ(all(r, "options_target"), (Lines{"101.0.1185.39", "101.0.1185.39"}));
  // The web view's first frame has the page's background (the light one: Wine's desktop does not
  // ask for dark apps), set where the runtime reads it before anything is drawn.
  EXPECT_EQ(all(r, "default_background"), (Lines{"FFF6F7FB", "FFF6F7FB"}));
  Lines settings{"web_message 1", "dev_tools 0", "status_bar 0", "zoom_control 0",
                 "browser_accelerator_keys 0"};
  Lines twice = settings;
  twice.insert(twice.end(), settings.begin(), settings.end());
  EXPECT_EQ(all(r, "setting"), twice);
  EXPECT_EQ(one(r, "script_posts"), "1");
  EXPECT_EQ(all(r, "filter"), (Lines(2, "https://app.tolvane.invalid/* 0")));
  EXPECT_EQ(all(r, "navigate"), (Lines(2, "https://app.tolvane.invalid/index.html")));
  EXPECT_EQ(all(r, "start_page"), (Lines(2, "cancel 0")));
  EXPECT_EQ(all(r, "visible"), (Lines{"1", "1"}));
  // No zoom kept: each view at the normal size.
  EXPECT_EQ(all(r, "zoom"), (Lines{"1", "1"}));
  // The focus goes into each web view once it exists.
  auto focus = all(r, "move_focus");
  EXPECT_NE(std::ranges::find(focus, "1"), focus.end());
  EXPECT_NE(std::ranges::find(focus, "2"), focus.end());

  // The page's files, each with its type; nothing outside them.
  auto resources = all(r, "resource");
  auto expect_resource = [&](const std::string& path, const std::string& type) {
    std::string prefix = path + " 200 ";
    bool found = false;
    for (const auto& line : resources)
      if (line.starts_with(prefix)) {
        found = true;
        EXPECT_NE(line.find("Content-Type: " + type + "; charset=utf-8"), std::string::npos)
            << line;
      }
    EXPECT_TRUE(found) << path;
  };
  expect_resource("", "text/html");
  expect_resource("main.js?v=2#top", "text/javascript");
  const auto page = page_folder_files();
  ASSERT_FALSE(page.empty());
  for (const std::string& name : page) {
    expect_resource(name, page_type(name));
    EXPECT_TRUE(read_file(report_path.string() + "." + name) ==
                read_file(unix_path(TOLVANE_PAGE_DIR) / name))
        << name;
  }
  for (const auto& line : resources) {
    if (line.starts_with("missing.js") || line.starts_with("../secret.txt")) {
      EXPECT_TRUE(line.find(" 404 ") != std::string::npos) << line;
    }
  }

  // Exactly one answer per call from the page's own channel; nothing for the rest.
  auto answers = all(r, "answer");
  auto answer = [&](int id) {
    for (const auto& a : answers)
      if (a.starts_with(std::to_string(id) + " ")) return a.substr(a.find(' ') + 1);
    return std::string("none");
  };
  EXPECT_TRUE(answer(1) == "ok true" || answer(1) == "ok false") << answer(1);
  EXPECT_TRUE(answer(2).starts_with("error ")) << answer(2);
  EXPECT_TRUE(answer(3).starts_with("error ")) << answer(3);
  EXPECT_TRUE(answer(4) == "ok \"light\"" || answer(4) == "ok \"dark\"") << answer(4);
  EXPECT_EQ(answer(5), "none");
  EXPECT_EQ(answer(6), "none");
  EXPECT_EQ(answer(7), "none");
  EXPECT_EQ(answer(8), "ok {\"height\":720,\"width\":960}");
  EXPECT_TRUE(answer(9).starts_with("error ")) << answer(9);
  EXPECT_EQ(answer(10), "ok \"Tolvane — 4K Video & YouTube Downloader\"");
  EXPECT_EQ(one(r, "answered"), "1507 repeated 0");

  // Batches of at most a thousand, one in the page at a time.
  std::size_t items = 0;
  for (const auto& b : all(r, "batch")) {
    EXPECT_LE(std::stoul(b), 1000u);
    items += std::stoul(b);
  }
  EXPECT_GE(items, 1507u);
  EXPECT_GE(all(r, "batch").size(), 2u);
  EXPECT_EQ(one(r, "max_in_flight"), "1");

  // The view never leaves the page.
  auto navigations = all(r, "navigation");
  EXPECT_EQ(navigations, (std::vector<std::string>{
                             "https://elsewhere.example/ cancel 1", "file:///C:/windows/ cancel 1",
                             "https://app.tolvane.invalid/index.html#again cancel 0"}));
  EXPECT_EQ(all(r, "frame"),
            (std::vector<std::string>{"https://frames.example/ cancel 1",
                                      "https://app.tolvane.invalid/index.html cancel 0"}));
  EXPECT_EQ(one(r, "new_window"), "handled 1");

  // The window: 960 x 720 at first, never smaller than 700 x 460, the view filling it.
  EXPECT_EQ(one(r, "client"), "960 720");
  EXPECT_EQ(one(r, "title"), "Tolvane — 4K Video & YouTube Downloader");
  EXPECT_EQ(one(r, "min_client"), "700 460");
  EXPECT_EQ(one(r, "shrunk_client"), "700 460");
  EXPECT_EQ(one(r, "bounds"), "700 460");

  // The window class carries the application's icon in both sizes; the window and each web view
  // start in the page's background of the system's theme.
  EXPECT_EQ(one(r, "icon"), "big 1 small 1");
  std::string colour = answer(4) == "ok \"dark\"" ? "#101118" : "#f6f7fb";
  EXPECT_EQ(one(r, "class_background"), colour);
  EXPECT_EQ(all(r, "background"), (Lines(2, colour + " 255")));

  // The context menu: none outside text fields; in one, only cut, copy and paste.
  EXPECT_EQ(
      all(r, "context_menu"),
      (Lines{"plain handled 1 kept back,reload,undo,cut,copy,paste,selectAll,print,inspectElement",
             "editable handled 0 kept cut,copy,paste"}));

  // After the browser process ended with a batch in the page: a new environment, controller and
  // view; the old page's call is never answered, the new page's is.
  EXPECT_EQ(one(r, "browser_failed"), "1");
  EXPECT_EQ(answer(2000), "none");
  EXPECT_EQ(answer(2001), "ok \"Tolvane — 4K Video & YouTube Downloader\"");

  // Every runtime object the host was given is released, the first when it failed, the second
  // when the window went; no handler the host passed is still held by the host itself.
  EXPECT_EQ(all(r, "released"), (Lines{"controller 1", "view 1", "environment 1", "controller 2",
                                       "view 2", "environment 2"}));
  auto left = all(r, "handler_left");
  EXPECT_GE(left.size(), 20u);
  for (const auto& h : left) EXPECT_TRUE(h.ends_with(" 0")) << h;
}

TEST_F(Webview2Loader, OnlyTheAutomationBuildOpensTheDebuggingPort) {
  AppRun run;
  auto r = run_on_stand_in(TOLVANE_AUTOMATION_EXE, run);
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  ASSERT_FALSE(r.empty()) << "no report; output: " << run.output;
  EXPECT_EQ(all(r, "options_arguments"),
            (std::vector<std::string>(2, "--remote-debugging-port=9333")));
  EXPECT_EQ(all(r, "setting")[1], "dev_tools 1");
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The shell's own part with a close question to ask: notifications only from behind another
// window, through the tray icon whose click brings the window back; closing asks, Esc keeps the
// window, OK closes it, and the last word is given once.
TEST_F(Webview2Loader, NotificationsFromBehindAndTheCloseQuestion) {
  AppRun run;
  auto r = run_on_stand_in(
      SHELL_HOST_EXE, run, "shell",
      [](const std::wstring&, std::size_t earlier) { return earlier == 0 ? press_escape : IDOK; });
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  ASSERT_FALSE(r.empty()) << "no report; output: " << run.output;
  auto answer = [&](int id) {
    for (const auto& a : all(r, "answer"))
      if (a.starts_with(std::to_string(id) + " ")) return a.substr(a.find(' ') + 1);
    return std::string("none");
  };
  // Anything but two texts is refused, as every service refuses bad arguments.
  for (int id : {3001, 3002, 3003})
    EXPECT_EQ(answer(id),
              "error \"Invalid arguments for the shell service 'notification.notify'.\"")
        << id;
  // In front: nothing shown, no tray icon.
  // The zoom the host was started with, set on the view before its page.
  EXPECT_EQ(one(r, "zoom"), "1.25");
  EXPECT_EQ(one(r, "front_before"), "1");
  EXPECT_EQ(answer(3004), "ok false");
  EXPECT_EQ(one(r, "tray_icon_while_in_front"), "0");
  // Behind another window: the balloon from the window's tray icon.
  EXPECT_EQ(one(r, "front_other"), "1");
  EXPECT_EQ(answer(3005), "ok true");
  EXPECT_EQ(one(r, "tray_icon"), "1");
  EXPECT_EQ(one(r, "explorer_restarted"), "removed 1 tray_icon 1");
  // A click on the balloon brings the minimized window back to the front.
  EXPECT_EQ(one(r, "minimized"), "1");
  EXPECT_EQ(one(r, "after_click"), "iconic 0 front 1");

  // The question, in full, under the product's name, twice: Esc kept the window, OK closed it.
  const std::wstring question = L"2 downloads are running — «Überweisung» 🎬. Quit and stop them?";
  ASSERT_EQ(run.boxes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(run.boxes[i].find(question), std::wstring::npos) << fs::path(run.boxes[i]).string();
    EXPECT_EQ(run.box_titles[i], L"Tolvane");
  }
  EXPECT_EQ(one(r, "after_escape"), "window 1");
  EXPECT_EQ(one(r, "after_ok"), "window 0 tray_icon 0");
  EXPECT_EQ(count_of(run.output, "before_exit"), 1u) << run.output;
}

// A page that stops answering: one question however often the runtime reports it, in words of
// its own (a task dialog), and Reload reloads; a page whose process keeps dying is brought back
// twice, then the window says so instead.
TEST_F(Webview2Loader, AStuckPageIsAskedAboutAndACrashingOneNotReloadedForEver) {
  AppRun run;
  auto r = run_on_stand_in(TOLVANE_EXE, run, "renderer", [](const std::wstring& text, std::size_t) {
    return text.find(L"not responding") != std::wstring::npos ? WPARAM{101} : WPARAM{IDOK};
  });
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  ASSERT_FALSE(r.empty()) << "no report; output: " << run.output;
  ASSERT_EQ(run.boxes.size(), 2u) << run.output;
  const std::string question = fs::path(run.boxes[0]).string();
  for (const char* words : {"The page of Tolvane is not responding.", "Wait", "Reload"})
    EXPECT_NE(question.find(words), std::string::npos) << question;
  EXPECT_NE(fs::path(run.boxes[1]).string().find("stopped working three times"), std::string::npos);
  EXPECT_EQ(one(r, "hang_reloads"), "1");
  EXPECT_EQ(one(r, "crash_reloads"), "3");
}

// A web view that cannot start is no silent exit: a box says why, with the code, and the
// process ends with a failure status.
TEST_F(Webview2Loader, AStartUpFailureIsShownInABox) {
  AppRun run;
  auto r = run_on_stand_in(TOLVANE_EXE, run, "environment_denied");
  EXPECT_EQ(run.exit_code, 1u) << run.output;
  ASSERT_EQ(run.boxes.size(), 1u) << run.output;
  const std::string box = fs::path(run.boxes[0]).string();
  EXPECT_NE(box.find("Tolvane could not start"), std::string::npos) << box;
  EXPECT_NE(box.find("the WebView2 environment could not be created"), std::string::npos) << box;
  EXPECT_NE(box.find("0x80070005"), std::string::npos) << box;
  EXPECT_EQ(run.box_titles[0], L"Tolvane");
}

// A window destroyed without a close, or a loop ended under it: the last word all the same, once.
TEST_F(Webview2Loader, TheLastWordIsGivenOnceHoweverTheWindowGoes) {
  for (const char* scenario : {"destroy", "quit"}) {
    AppRun run;
    auto r = run_on_stand_in(SHELL_HOST_EXE, run, scenario);
    EXPECT_EQ(run.exit_code, 0u) << scenario << ": " << run.output;
    EXPECT_TRUE(run.boxes.empty()) << scenario;
    EXPECT_EQ(count_of(run.output, "before_exit"), 1u) << scenario << ": " << run.output;
  }
}

}  // namespace
