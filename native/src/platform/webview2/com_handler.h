#pragma once
// Handler objects the runtime calls back: reference-counted, answering QueryInterface for
// IUnknown and their own interface only, each wrapping a function.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/webview2/com.h"

// COM objects are released, never deleted through an interface pointer: an interface has no
// destructor, and must not have one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tolvane::platform::webview2 {

inline constexpr GUID iid_unknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Holds one reference to a COM object and releases it when it goes out of scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns.
  explicit Ref(T* owned) : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T** out() {
    reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A reference of our own to an object the runtime handed in.
template <class T>
Ref<T> retain(T* object) {
  if (object) object->AddRef();
  return Ref<T>(object);
}

// Another interface of the same object, or nothing when the object does not have it (an older
// runtime).
template <class To, class From>
Ref<To> query(From* object, const GUID& iid) {
  Ref<To> out;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(out.out()));
  return out;
}

// One COM object of the host: reference-counted, answering QueryInterface for IUnknown and its
// own interface only. Deleted through this class, whose destructor comes after the interface's
// slots and so moves none of them.
template <class Interface, const GUID& iid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, iid_unknown) || IsEqualGUID(riid, iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

template <class Interface, const GUID& iid, class A, class B>
class Handler final : public ComObject<Interface, iid> {
 public:
  using Function = std::function<HRESULT(A, B)>;
  explicit Handler(Function function) : function_(std::move(function)) {}

  // A new handler; the runtime takes references of its own, and the caller's goes with the Ref.
  static Ref<Interface> make(Function function) {
    return Ref<Interface>(new Handler(std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return function_ ? function_(a, b) : S_OK; }

 private:
  Function function_;
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     iid_environment_completed, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    iid_controller_completed, HRESULT, ICoreWebView2Controller*>;
using AddScriptCompleted = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                   iid_add_script_completed, HRESULT, LPCWSTR>;
using ExecuteScriptCompleted = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                                       iid_execute_script_completed, HRESULT, LPCWSTR>;
using WebMessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, iid_web_message_received, ICoreWebView2*,
            ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, iid_navigation_starting, ICoreWebView2*,
            ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted =
    Handler<ICoreWebView2NavigationCompletedEventHandler, iid_navigation_completed, ICoreWebView2*,
            ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, iid_new_window_requested, ICoreWebView2*,
            ICoreWebView2NewWindowRequestedEventArgs*>;
using WebResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, iid_web_resource_requested,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, iid_process_failed,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ContextMenuRequested =
    Handler<ICoreWebView2ContextMenuRequestedEventHandler, iid_context_menu_requested,
            ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>;

// A string the runtime allocated, freed with CoTaskMemFree.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  LPWSTR* out() { return &text_; }
  [[nodiscard]] std::wstring_view view() const {
    return text_ ? std::wstring_view(text_) : std::wstring_view();
  }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace tolvane::platform::webview2

#pragma GCC diagnostic pop
