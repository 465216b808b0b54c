#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zavora::test {

// An X server of its own (Xvfb) with a small window manager (openbox), so
// windows are closed, found and clicked as on a desktop. Tests in parallel
// each get their own display number from the server.
class VirtualDisplay {
 public:
  // Starts both; when a program is missing or the server does not start,
  // Unavailable() says why.
  VirtualDisplay();
  VirtualDisplay(const VirtualDisplay &) = delete;
  VirtualDisplay &operator=(const VirtualDisplay &) = delete;
  // Ends the window manager and the server.
  ~VirtualDisplay();

  // Empty when the display is up; else the reason (for GTEST_SKIP).
  const std::string &Unavailable() const noexcept { return unavailable_; }
  // ":N", for DISPLAY.
  const std::string &Name() const noexcept { return name_; }

  // Runs an X tool (wmctrl, xdotool, import) on this display: true when it
  // ended with status 0; its output in `output` (may be null).
  bool Run(std::vector<std::string> argv, std::string *output = nullptr) const;
  // The id of the first managed window whose title contains `title`, waiting
  // up to `timeout`; nullopt when none appeared.
  std::optional<std::string> WaitForWindow(const std::string &title, std::chrono::milliseconds timeout) const;
  // True when no managed window's title contains `title`.
  bool HasNoWindow(const std::string &title) const;
  // Clicks the left button at (x, y) inside window `id`.
  bool Click(const std::string &id, int x, int y) const;
  // Saves the whole screen as a PNG file.
  bool Screenshot(const std::filesystem::path &file) const;

 private:
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string name_;
  std::string unavailable_;
};

}  // namespace zavora::test
