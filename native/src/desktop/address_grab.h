#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::platform {
class DesktopLayer;
struct WindowClass;
enum class WindowSystem;
}  // namespace tolvane::platform

namespace tolvane::desktop {

// The address shown by the browser window under the mouse cursor, read through the clipboard, or
// one of the error texts.
std::expected<std::string, std::string> url_at_cursor();

// The same over a given desktop layer.
std::expected<std::string, std::string> url_at_cursor(platform::DesktopLayer& layer);

// The kind of desktop session the grab works in: "wayland" (only XWayland windows can be read),
// "x11" or "windows". The page tells the user of a Wayland session beforehand.
std::string_view session_type();

// Whether a top-level window of this class is taken for a browser window.
bool is_browser_window(platform::WindowSystem system, const platform::WindowClass& window_class);

// The address in a text copied from a browser's address field, or the fourth error text.
std::expected<std::string, std::string> address_from_copied_text(std::string_view copied);

namespace grab_error {
inline constexpr std::string_view no_cursor = "커서 위치를 읽지 못했습니다.";
inline constexpr std::string_view no_window = "창을 찾지 못했습니다.";
inline constexpr std::string_view not_browser = "브라우저 창 위에 놓아주세요.";
inline constexpr std::string_view no_address = "주소를 가져오지 못했습니다.";
// A Wayland session where the pointer or the window under it is out of sight.
inline constexpr std::string_view wayland =
    "Wayland 세션에서는 Wayland 창의 주소를 가져올 수 없습니다. XWayland(X11)로 실행한 브라우저 창 "
    "위에 놓거나 주소를 직접 붙여넣어 주세요.";
}  // namespace grab_error

}  // namespace tolvane::desktop
