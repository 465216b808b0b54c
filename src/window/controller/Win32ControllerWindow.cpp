// zavora_controller.dll: the Windows form of the small window that stays
// open while the page is shown in the default browser. The same texts,
// layout and calls as the GTK form (ControllerWindow.cpp), drawn with the
// system's own controls.
#include "window/WindowEntryPoints.hpp"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>

// Exports the two entry points from the DLL under their unmangled C names.
#define ZAVORA_EXPORT extern "C" __declspec(dllexport)

namespace {

using namespace zavora;

constexpr const wchar_t *kTitleSuffix = L" \u2014 Engine Running";
constexpr const wchar_t *kActiveAt = L" local database engine is active at ";
constexpr const wchar_t *kKeepOpen = L"Keep this window open while working.";
constexpr const wchar_t *kOpenLabel = L"Open Application Window";
constexpr const wchar_t *kQuitLabel = L"Save && Quit";  // "&&" shows one "&"
constexpr const wchar_t *kClassName = L"ZavoraEngineControllerWin";

struct Box {
  int x, y, width, height;
};
// Client-area size, the same as in the GTK form; AdjustWindowRectEx below grows it to the outer
// size.
constexpr Box kWindow{180, 180, 464, 151};
constexpr Box kText{18, 16, 430, 68};
constexpr Box kOpenButton{18, 98, 210, 36};
constexpr Box kQuitButton{244, 98, 200, 36};
// Ids that come back in the low word of WM_COMMAND's wparam. The static text is created with id 0.
constexpr int kOpenId = 101;
constexpr int kQuitId = 102;

// The run's state: written before the window exists, then read on the
// window's thread; `window` and `close_requested` from any thread.
struct Controller {
  std::string address;
  OpenAddressFn *open_address = nullptr;
  HFONT font = nullptr;
  // Atomic because zavora_controller_request_close reads it from another thread while the run
  // stores and clears it.
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> close_requested{false};
};
Controller g_controller;

// Converts UTF-8 to UTF-16. Passing -1 makes the count include the terminating nul, which resize
// then drops; "abc" gives 4 units and ends as 3. If conversion fails, the length is 0, the buffer
// holds one nul, and the result is empty.
std::wstring Wide(const char *text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(std::size_t(length > 0 ? length : 1), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

// Creates a visible child control at box's position and size. The id travels in the menu-handle
// slot so that WM_COMMAND can name it. Every control gets the message font, or the default font
// when that is null.
HWND Place(HWND parent, const wchar_t *type, const wchar_t *text, DWORD style, const Box &box, int id) {
  HWND child = CreateWindowExW(0, type, text, WS_CHILD | WS_VISIBLE | style, box.x, box.y, box.width, box.height,
                               parent, reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(child, WM_SETFONT, WPARAM(g_controller.font), TRUE);
  return child;
}

// Each close path (the Quit button, the close box, a posted close request) ends in DestroyWindow.
// WM_DESTROY then posts the quit that ends the loop in zavora_run_controller.
LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kOpenId) {
        if (g_controller.open_address) g_controller.open_address(g_controller.address.c_str());
        return 0;
      }
      // "Save & Quit" saves nothing itself: every change is stored when it
      // is made.
      if (LOWORD(wparam) == kQuitId) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Cleared before quitting, so a close request that arrives later posts to no window.
      g_controller.window.store(nullptr);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Answers nullptr when no path is given or LoadImageW fails, and the class is then registered
// without that icon.
HICON LoadIconFile(const char *icon_path, int size) {
  if (!icon_path || !*icon_path) return nullptr;
  return static_cast<HICON>(LoadImageW(nullptr, Wide(icon_path).c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
}

}  // namespace

ZAVORA_EXPORT std::int32_t zavora_run_controller(const char *title, const char *address, const char *icon_path,
                                                 OpenAddressFn *open_address) {
  if (!title || !address) return 0;
  g_controller.address = address;
  g_controller.open_address = open_address;
  // Registers the standard control classes before any STATIC or BUTTON child is created.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // If the metrics cannot be read, font stays null and the controls keep their default font.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    g_controller.font = CreateFontIndirectW(&metrics.lfMessageFont);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = OnMessage;
  type.hInstance = instance;
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  type.lpszClassName = kClassName;
  type.hIcon = LoadIconFile(icon_path, 32);
  type.hIconSm = LoadIconFile(icon_path, 16);
  RegisterClassExW(&type);

  // The outside size that gives the layout its inside size.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, kWindow.width, kWindow.height};
  // Grows the rectangle by the caption and borders of this style, so the client area comes out at
  // 464 x 151.
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const std::wstring caption = Wide(title) + kTitleSuffix;
  HWND window = CreateWindowExW(0, kClassName, caption.c_str(), style, kWindow.x, kWindow.y,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  // A window that cannot be created answers 0, which means no window was shown.
  if (!window) return 0;
  const std::wstring text = Wide(title) + kActiveAt + Wide(address) + L"\n" + kKeepOpen;
  Place(window, L"STATIC", text.c_str(), SS_LEFT | SS_NOPREFIX, kText, 0);
  HWND open = Place(window, L"BUTTON", kOpenLabel, WS_TABSTOP | BS_DEFPUSHBUTTON, kOpenButton, kOpenId);
  Place(window, L"BUTTON", kQuitLabel, WS_TABSTOP | BS_PUSHBUTTON, kQuitButton, kQuitId);
  // The window is stored before the flag is read, and a request stores the flag before it reads
  // the window. With these sequentially consistent atomics at least one side sees the other, so a
  // close is not lost.
  g_controller.window.store(window);
  // A request that came before the window existed closes it at once.
  if (g_controller.close_requested.load()) PostMessageW(window, WM_CLOSE, 0, 0);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetFocus(open);

  MSG message;
  // GetMessageW returns 0 after PostQuitMessage and -1 on error, and either ends the loop.
  // IsDialogMessageW gives Tab between the buttons and Enter for the default button.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // The font is freed only after the window and its controls are destroyed.
  if (g_controller.font) DeleteObject(g_controller.font);
  return 1;
}

ZAVORA_EXPORT void zavora_controller_request_close() {
  g_controller.close_requested.store(true);
  // Before the window exists, only the flag is set, and the run posts the close itself once it
  // stores the window.
  if (HWND window = g_controller.window.load()) PostMessageW(window, WM_CLOSE, 0, 0);
}
