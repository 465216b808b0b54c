#pragma once

#include <string>

// The desktop's default web browser.
namespace zavora {

// Hands `url` to the desktop's opener (`xdg-open`) as one argument, without
// waiting for the browser. No shell is involved, so no character of the
// address has a meaning beyond the address. False when the opener is missing
// or could not be started; whether a browser then shows the page is not
// known to the caller.
bool OpenWebAddress(const std::string &url);

// True when this process runs in a desktop session that can show windows
// (DISPLAY or WAYLAND_DISPLAY set).
bool HasDesktopDisplay() noexcept;

}  // namespace zavora
