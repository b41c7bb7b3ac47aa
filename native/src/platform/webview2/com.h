/*
 * Gives types to the binary interface between the host and the web view runtime; nothing in it
 * runs by itself. The environment makes a controller, the controller gives the view, and settings
 * and events hang off the view. Calls also come back: the host passes in handlers, and the runtime
 * calls Invoke with a result or an event's arguments. Interfaces the runtime implements may stop
 * after the last method needed, but those the host implements must be complete, since the runtime
 * may call their slots. IUnknown fills slots 0 to 2, so an interface derived straight from it
 * counts from 3.
 */
#pragma once
// Our declarations of the system web view's COM interfaces: only those the host uses, each in
// its fixed vtable order. A slot the host never calls is held by a placeholder named after its
// number, so every declared method sits exactly where the runtime puts it; the webview2 tests pin
// the slot of every method that is called. Nothing here may gain a destructor or any other
// virtual: it would shift the slots.
#include <windows.h>

#include <objidl.h>

#include <cstdint>

// COM objects are released, never deleted through an interface pointer: an interface has no
// destructor, and must not have one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tolvane::platform::webview2 {

// Filled in by the add_ methods to identify a registration. No method that takes one back is
// declared, so a handler stays registered as long as its view lives.
struct Token {
  std::int64_t value;
};

// Passed by value, so its size of four bytes and the order of its fields are part of the binary
// interface. A COLORREF orders its bytes differently and cannot be copied in whole.
struct Color {
  BYTE a, r, g, b;
};

enum ResourceContext : int { resource_all = 0 };
// The runtime can report kinds beyond these three. The fixed underlying type int lets such a value
// be held, so a switch on it needs to cope with the rest.
enum ProcessFailedKind : int {
  browser_process_exited = 0,
  render_process_exited = 1,
  render_process_unresponsive = 2,
};
enum MoveFocusReason : int { focus_programmatic = 0 };

// Each vtable entry is one pointer whatever its signature, so an empty parameter list holds the
// place but must never be called through. Numbers must not repeat: within one interface that fails
// to compile, but in a derived one it would override the base's slot instead of adding one, and
// every later method would sit one slot too early.
#define TOLVANE_SLOT(n) virtual HRESULT STDMETHODCALLTYPE slot_##n() = 0

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2ContextMenuRequestedEventArgs;

// Handlers: implemented by the host, called by the runtime.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Answers CreateCoreWebView2Controller's counterpart for the environment: the result is lent for
  // the length of the call, so keeping it takes a reference of our own (see retain). Look at the
  // error first, as a failure brings no usable object.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // Both strings handed to Invoke in these handlers, the id here and the JSON below, still belong
  // to the runtime: copy them if they are needed after the call, and do not free them.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // A script that throws still completes, with the JSON text null as its result, so a success code
  // does not prove that the script ran to its end.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_json) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // A string returned through LPWSTR* is allocated for the caller, who frees it with
  // CoTaskMemFree; CoString does so. This one is the address of the document that posted the
  // message.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;                // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) = 0;      // 4
  // Fails when the page posted something other than a string, while the JSON form above also
  // covers objects and numbers.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) = 0;  // 5
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;              // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;  // 4
  TOLVANE_SLOT(5);
  TOLVANE_SLOT(6);
  TOLVANE_SLOT(7);
  // Takes effect only if set before the handler returns, because the runtime then decides whether
  // to go on.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};
// Serves both the page's own navigations and those of its frames: add_NavigationStarting and
// add_FrameNavigationStarting take the same handler type.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  // The event also comes for a load that failed, so this value has to be read before the page is
  // taken as loaded.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) = 0;  // 3
};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  TOLVANE_SLOT(4);
  TOLVANE_SLOT(5);
  // Setting this without supplying a window keeps the runtime from opening one of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
  TOLVANE_SLOT(7);
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;  // 8
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  TOLVANE_SLOT(4);
  // If no response is set, the request goes on to the network as usual.
  virtual HRESULT STDMETHODCALLTYPE
  put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
};
// Only created by the environment and handed back; the host calls none of its methods.
struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;  // 3
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2ContextMenuItem : IUnknown {
  // The name is not translated, so items can be told apart by it in any display language, unlike
  // by their label.
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;  // 3
};
struct ICoreWebView2ContextMenuItemCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                                    ICoreWebView2ContextMenuItem** item) = 0;  // 4
  // Later items move down by one. Of items 0, 1 and 2, removing 0 turns the old 1 into the new 0,
  // so a loop counting upwards would skip it; go from the last index down, minding that UINT32
  // never falls below zero.
  virtual HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) = 0;                      // 5
};
struct ICoreWebView2ContextMenuTarget : IUnknown {
  TOLVANE_SLOT(3);
  virtual HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* editable) = 0;  // 4
};
struct ICoreWebView2ContextMenuRequestedEventArgs : IUnknown {
  // This is the menu's own list: removing items from it changes what the runtime then shows.
  virtual HRESULT STDMETHODCALLTYPE
  get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** target) = 0;  // 4
  TOLVANE_SLOT(5);
  TOLVANE_SLOT(6);
  TOLVANE_SLOT(7);
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 8
};
struct ICoreWebView2ContextMenuRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ContextMenuRequestedEventArgs* args) = 0;
};

// Implemented by the host: what the runtime is started with.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // Ownership turns round here, since the host is the one returning strings: each getter must hand
  // out a fresh CoTaskMemAlloc copy, which the runtime frees.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;      // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;      // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                        // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                        // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE
  get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE
  put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;  // 10
};

// Objects of the runtime.
struct ICoreWebView2Environment : IUnknown {
  // Success only means the request was accepted. The controller arrives later through the handler,
  // on this thread's message loop, so blocking the thread to wait for it would wait forever.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // The caller gets its own reference to the response and gives it to the request through
  // put_Response. All headers go in one string, a line for each.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;  // 4
};

struct ICoreWebView2Controller : IUnknown {
  TOLVANE_SLOT(3);
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;  // 4
  TOLVANE_SLOT(5);
  // In the parent's client coordinates, with right and bottom as edges, not sizes: a view 800 wide
  // starting at 100 has right 900. The view does not follow its parent, so new bounds are needed
  // after each resize.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // 6
  TOLVANE_SLOT(7);
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;  // 8
  TOLVANE_SLOT(9);
  TOLVANE_SLOT(10);
  TOLVANE_SLOT(11);
  // Focus given to the parent window does not pass into the web view by itself.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;  // 12
  TOLVANE_SLOT(13);
  TOLVANE_SLOT(14);
  TOLVANE_SLOT(15);
  TOLVANE_SLOT(16);
  TOLVANE_SLOT(17);
  TOLVANE_SLOT(18);
  TOLVANE_SLOT(19);
  TOLVANE_SLOT(20);
  TOLVANE_SLOT(21);
  TOLVANE_SLOT(22);
  // The runtime does not see the parent move, and needs this to place its popups correctly.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;     // 23
  // Ends the view whatever references are still held; calls made on it afterwards fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};
// Get it with QueryInterface, never by casting a controller: on a runtime without it, slot 27
// would lie past the end of the vtable.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  TOLVANE_SLOT(26);
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;  // 27
};

// Changes apply from the next navigation, so they belong before Navigate.
struct ICoreWebView2Settings : IUnknown {
  TOLVANE_SLOT(3);
  TOLVANE_SLOT(4);
  TOLVANE_SLOT(5);
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;  // 6
  TOLVANE_SLOT(7);
  TOLVANE_SLOT(8);
  TOLVANE_SLOT(9);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;  // 10
  TOLVANE_SLOT(11);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;  // 12
  TOLVANE_SLOT(13);
  TOLVANE_SLOT(14);
  TOLVANE_SLOT(15);
  TOLVANE_SLOT(16);
  TOLVANE_SLOT(17);
  // Governs the user's zooming only; put_ZoomFactor still works when it is off.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;  // 18
};
// Reached with QueryInterface; Settings2 only adds slots 21 and 22.
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
  // Slots 19 and 20 still belong to the first settings interface, which is declared above only as
  // far as 18.
  TOLVANE_SLOT(19);
  TOLVANE_SLOT(20);
  TOLVANE_SLOT(21);
  TOLVANE_SLOT(22);
  TOLVANE_SLOT(23);
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;  // 24
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  TOLVANE_SLOT(4);
  // Returns before the page has loaded; the outcome comes with NavigationCompleted. Handlers and
  // settings should be in place by then.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5
  TOLVANE_SLOT(6);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, Token* token) = 0;  // 7
  TOLVANE_SLOT(8);
  TOLVANE_SLOT(9);
  TOLVANE_SLOT(10);
  TOLVANE_SLOT(11);
  TOLVANE_SLOT(12);
  TOLVANE_SLOT(13);
  TOLVANE_SLOT(14);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, Token* token) = 0;  // 15
  TOLVANE_SLOT(16);
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, Token* token) = 0;  // 17
  TOLVANE_SLOT(18);
  TOLVANE_SLOT(19);
  TOLVANE_SLOT(20);
  TOLVANE_SLOT(21);
  TOLVANE_SLOT(22);
  TOLVANE_SLOT(23);
  TOLVANE_SLOT(24);
  virtual HRESULT STDMETHODCALLTYPE
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                    Token* token) = 0;  // 25
  TOLVANE_SLOT(26);
  // Registration is asynchronous and affects only documents created after it completes, so the
  // first navigation should wait for the handler.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  TOLVANE_SLOT(28);
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  TOLVANE_SLOT(30);
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;  // 31
  TOLVANE_SLOT(32);
  TOLVANE_SLOT(33);
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, Token* token) = 0;  // 34
  TOLVANE_SLOT(35);
  TOLVANE_SLOT(36);
  TOLVANE_SLOT(37);
  TOLVANE_SLOT(38);
  TOLVANE_SLOT(39);
  TOLVANE_SLOT(40);
  TOLVANE_SLOT(41);
  TOLVANE_SLOT(42);
  TOLVANE_SLOT(43);
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, Token* token) = 0;  // 44
  TOLVANE_SLOT(45);
  TOLVANE_SLOT(46);
  TOLVANE_SLOT(47);
  TOLVANE_SLOT(48);
  TOLVANE_SLOT(49);
  TOLVANE_SLOT(50);
  TOLVANE_SLOT(51);
  TOLVANE_SLOT(52);
  TOLVANE_SLOT(53);
  TOLVANE_SLOT(54);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, Token* token) = 0;  // 55
  TOLVANE_SLOT(56);
  // Without a matching filter, add_WebResourceRequested registers a handler that is never called.
  // The address may contain wildcards.
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri,
                                ResourceContext context) = 0;  // 57
};

// Reached with QueryInterface for its context menu event; slots 58 to 99 are never called.
struct ICoreWebView2_11 : ICoreWebView2 {
  // The base is declared up to 57, so counting goes on here: 42 placeholders fill 58 to 99 and put
  // the event at 100. With one dropped, its call would land on 99.
  TOLVANE_SLOT(58);
  TOLVANE_SLOT(59);
  TOLVANE_SLOT(60);
  TOLVANE_SLOT(61);
  TOLVANE_SLOT(62);
  TOLVANE_SLOT(63);
  TOLVANE_SLOT(64);
  TOLVANE_SLOT(65);
  TOLVANE_SLOT(66);
  TOLVANE_SLOT(67);
  TOLVANE_SLOT(68);
  TOLVANE_SLOT(69);
  TOLVANE_SLOT(70);
  TOLVANE_SLOT(71);
  TOLVANE_SLOT(72);
  TOLVANE_SLOT(73);
  TOLVANE_SLOT(74);
  TOLVANE_SLOT(75);
  TOLVANE_SLOT(76);
  TOLVANE_SLOT(77);
  TOLVANE_SLOT(78);
  TOLVANE_SLOT(79);
  TOLVANE_SLOT(80);
  TOLVANE_SLOT(81);
  TOLVANE_SLOT(82);
  TOLVANE_SLOT(83);
  TOLVANE_SLOT(84);
  TOLVANE_SLOT(85);
  TOLVANE_SLOT(86);
  TOLVANE_SLOT(87);
  TOLVANE_SLOT(88);
  TOLVANE_SLOT(89);
  TOLVANE_SLOT(90);
  TOLVANE_SLOT(91);
  TOLVANE_SLOT(92);
  TOLVANE_SLOT(93);
  TOLVANE_SLOT(94);
  TOLVANE_SLOT(95);
  TOLVANE_SLOT(96);
  TOLVANE_SLOT(97);
  TOLVANE_SLOT(98);
  TOLVANE_SLOT(99);
  virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      ICoreWebView2ContextMenuRequestedEventHandler* handler, Token* token) = 0;  // 100
};

#undef TOLVANE_SLOT

// Interface identifiers.
inline constexpr GUID iid_environment_completed{
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// The handler identifiers are template arguments in com_handler.h, by reference; being inline,
// each is a single object in the whole program. A wrong digit still compiles, but QueryInterface
// then answers E_NOINTERFACE.
inline constexpr GUID iid_controller_completed{
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr GUID iid_add_script_completed{
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
inline constexpr GUID iid_execute_script_completed{
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
inline constexpr GUID iid_web_message_received{
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr GUID iid_navigation_starting{
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
inline constexpr GUID iid_navigation_completed{
    0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
inline constexpr GUID iid_new_window_requested{
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
inline constexpr GUID iid_web_resource_requested{
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
inline constexpr GUID iid_process_failed{
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
inline constexpr GUID iid_context_menu_requested{
    0x04D3FE1D, 0xAB87, 0x42FB, {0xA8, 0x98, 0xDA, 0x24, 0x1D, 0x35, 0xB6, 0x3C}};
inline constexpr GUID iid_environment_options{
    0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
// From here on, identifiers are asked of the runtime's objects. query does not check that the
// identifier fits the type it returns, so each must be paired with its own interface.
inline constexpr GUID iid_settings3{
    0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
inline constexpr GUID iid_controller2{
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
inline constexpr GUID iid_webview_11{
    0x0BE78E56, 0xC193, 0x4051, {0xB9, 0x43, 0x23, 0xB4, 0x60, 0xC0, 0x8B, 0xDB}};

}  // namespace tolvane::platform::webview2

#pragma GCC diagnostic pop
