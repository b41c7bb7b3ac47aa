/*
 * Builds the options object that the WebView2 runtime reads when an environment is created, and
 * the browser arguments for automation. The object keeps each text as a std::wstring: a setter
 * overwrites the field, and a getter hands out a fresh copy through co_copy. The arguments given
 * to make_environment_options are only the starting value, since put_AdditionalBrowserArguments
 * can replace them.
 */
#include "platform/webview2/environment_options.h"

#include <cstdlib>
#include <utility>

namespace tolvane::platform::webview2 {

namespace {

// The runtime owns what a getter returns and frees it with CoTaskMemFree; an unset text is NULL.
HRESULT co_copy(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_OK;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  // wstring::copy writes no terminator, which is why the buffer has one extra character and the
  // next line fills it: three characters take 4 * 2 = 8 bytes.
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, iid_environment_options> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // NULL clears the text, as a wstring cannot be assigned from a null pointer; the getter then
    // gives NULL back.
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return co_copy(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  std::wstring arguments_, language_;
  std::wstring target_version_ = minimum_runtime_version;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace

Ref<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring arguments) {
  return Ref<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions(std::move(arguments)));
}

std::wstring automation_browser_arguments() {
  std::wstring port = L"9222";
  if (const wchar_t* given = _wgetenv(L"TOLVANE_REMOTE_DEBUGGING_PORT"); given && *given) {
    std::wstring text = given;
    // Anything but one to five digits leaves 9222 in place: "9333" is taken, while "93x3",
    // "123456" and an empty variable are not.
    bool digits = text.size() <= 5;
    for (wchar_t c : text) digits = digits && c >= L'0' && c <= L'9';
    if (digits) port = text;
  }
  return L"--remote-debugging-port=" + port;
}

}  // namespace tolvane::platform::webview2
