// Started once before the tests under Wine: the first program that needs the desktop or the
// clipboard makes Wine start its own background programs, which then live until the Wine server
// ends. Started from here, with output going to a log file, they hold no test's streams open.
#include <windows.h>

int main() {
  GetDesktopWindow();
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (OpenClipboard(window)) CloseClipboard();
  if (window) DestroyWindow(window);
  return 0;
}
