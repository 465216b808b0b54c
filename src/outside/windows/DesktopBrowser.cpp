// The Windows form of outside/DesktopBrowser.hpp: the shell's handler for
// web addresses (ShellExecuteExW with the "open" verb, never a command line).
#include "outside/DesktopBrowser.hpp"

#include "outside/windows/WideText.hpp"

#include <windows.h>
#include <shellapi.h>
#include <objbase.h>

namespace zavora {

bool OpenWebAddress(const std::string &url) {
  // Only web addresses: the shell would run a program or open a file too.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  // The shell asks for COM on the calling thread (some handlers are COM
  // objects); a thread that already has it keeps its own.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring address = Utf8ToWide(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = address.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ShellExecuteExW(&info) != FALSE;
  if (SUCCEEDED(com)) CoUninitialize();
  return opened;
}

bool HasDesktopDisplay() noexcept {
  // A service (session 0, or a window station without input) has no
  // desktop to show a window on.
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
    return (flags.dwFlags & WSF_VISIBLE) != 0;
  return true;
}

}  // namespace zavora
