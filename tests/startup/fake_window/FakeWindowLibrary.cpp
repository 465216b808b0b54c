// Stand-ins for the window libraries, built once per answer they give. Each
// writes the arguments it was called with into "call.txt" of the folder the
// test names in ZAVORA_FAKE_WINDOW_LOG, one per line, so the test sees
// exactly what the engine passed. FAKE_RESULT is the answer; without
// FAKE_EXPORT the entry point is missing.
#include "window/WindowEntryPoints.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#define FAKE_EXPORT_ATTR extern "C" __attribute__((visibility("default")))

namespace {
std::ofstream CallLog() {
  const char *folder = std::getenv("ZAVORA_FAKE_WINDOW_LOG");
  return std::ofstream(std::string(folder ? folder : ".") + "/call.txt");
}
}  // namespace

#ifdef FAKE_EXPORT
FAKE_EXPORT_ATTR std::int32_t zavora_run_webview2(const char *title, const char *address, std::int32_t width,
                                                  std::int32_t height, const char *app_dir, const char *icon_path) {
  CallLog() << title << '\n' << address << '\n' << width << '\n' << height << '\n' << app_dir << '\n' << icon_path << '\n';
  return FAKE_RESULT;
}

// Hands the opener two addresses: the page's own and a file, which the
// engine must not pass on to the desktop.
FAKE_EXPORT_ATTR std::int32_t zavora_run_controller(const char *title, const char *address, const char *icon_path,
                                                    zavora::OpenAddressFn *open_address) {
  CallLog() << title << '\n' << address << '\n' << icon_path << '\n';
  open_address("file:///etc/passwd");
  open_address(address);
  return FAKE_RESULT;
}
#else
FAKE_EXPORT_ATTR int zavora_something_else() { return 1; }
#endif
