/*
 * Works out the surroundings of the engine's process. It finds the executable's folder and the app
 * folders, chosen from environment variables and disk facts. It decides whether to run headless
 * from the arguments or a variable, and reads the port and listening scope from variables.
 * WaitForServer uses PortFromUrl for a starting port and LocalAddress to build the address of
 * whichever nearby port answers. HeadlessWait blocks until a stop is requested.
 */
#include "startup/Host.hpp"

#include "common/Text.hpp"
#include "outside/FolderAccess.hpp"
#include "outside/NetworkAddress.hpp"

#include <cstdlib>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace zavora {

std::filesystem::path AppDirectory() {
  return RunningExecutable().parent_path();
}

AppFolders FindAppFolders(const std::filesystem::path &app_dir) {
  // An unset variable becomes an empty string, so unset and blank are treated alike by the
  // trimming and emptiness checks below.
  const auto variable = [](const char *name) {
    const char *value = std::getenv(name);
    return std::string(value ? value : "");
  };
  FolderFacts facts;
  facts.app_dir = app_dir;
  facts.app_dir_writable = FolderIsWritable(app_dir);
  // Filesystem errors are swallowed: an unreadable mark counts as not packaged, and a failing
  // absolute() yields an empty path, so the variable then counts as unset.
  std::error_code ignored;
  facts.packaged = std::filesystem::exists(app_dir / kPackageMarkFile, ignored);
  facts.data_dir_env = Trim(variable(kDataDirVariable));
  // A relative path is resolved against the current working folder, which is why main calls this
  // before it changes that folder.
  if (!facts.data_dir_env.empty()) facts.data_dir_env = std::filesystem::absolute(facts.data_dir_env, ignored).string();
  facts.xdg_data_home = UserDataHome();
  facts.home = variable("HOME");
  return ChooseAppFolders(facts);
}

std::string LocalAddress(std::uint16_t port) { return Format("http://127.0.0.1:%d/", int(port)); }

bool IsHeadless(const std::vector<std::string> &args, const char *headless_env) {
  for (const std::string &arg : args) {
    std::string value = LowerAscii(Trim(arg));
    if (value == "--headless" || value == "--headless-server" || value == "--server-only") return true;
  }
  // Unlike the arguments, the variable is not trimmed: "1" passes, while " 1", "01" and "true" do
  // not.
  return headless_env && UpperAscii(headless_env) == "1";
}

std::uint16_t PortFromUrl(std::string_view address, std::uint16_t fallback) {
  size_t scheme = address.find("://");
  // The scheme goes first so that the colon of "http:" is not taken for the port separator.
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return fallback;
  address.remove_prefix(colon + 1);
  size_t slash = address.find('/');
  if (slash != std::string_view::npos) address = address.substr(0, slash);
  auto number = ParseInt(address);
  if (!number || *number < 1 || *number > 65535) return fallback;
  return std::uint16_t(*number);
}

std::string WaitForServer(const std::string &address, int budget_ms) {
  std::uint16_t base = PortFromUrl(address, kFallbackPort);
  for (int elapsed = 0; elapsed < budget_ms; elapsed += 40) {
    for (int i = 0; i < 16; ++i) {
      // Ports base through base+15 are tried in order, so the lowest one that answers wins.
      std::uint16_t port = std::uint16_t(base + i);
      if (ProbeLocalPort(port)) return LocalAddress(port);
    }
    // Only the sleeps count toward the budget, not the probe time. A 6500 ms budget allows 163
    // rounds, and the wall time can run longer than the budget.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // When nothing answered in time, the caller gets its own address back unchanged.
  return address;
}

std::uint16_t ConfiguredPort(const char *port_env) {
  // A null pointer means ZAVORA_PORT is unset. An unparsable or out-of-range value, such as "0" or
  // "70000", also gives 19029.
  if (!port_env) return kConfiguredPort;
  auto number = ParseInt(port_env);
  if (!number || *number < 1 || *number > 65535) return kConfiguredPort;
  return std::uint16_t(*number);
}

bool ListenOnLoopbackOnly(const char *listen_env, bool lan_access) {
  const std::string value = LowerAscii(Trim(listen_env ? listen_env : ""));
  // With the variable unset and lan_access true, this returns false, so the server listens on
  // every interface.
  if (value.empty()) return !lan_access;
  if (value == "loopback") return true;
  if (value == "all") return false;
  throw std::invalid_argument("ZAVORA_LISTEN must be \"all\" or \"loopback\", not \"" + value + "\".");
}

void HeadlessWait(const std::string &address) {
  std::printf("[ZavoraCode] Local engine listening at %s\n", address.c_str());
  // The flush pushes the line out at once when stdout is a pipe or a log file rather than a
  // terminal.
  std::fflush(stdout);
  // Polls in one-second steps and returns as soon as a stop request is seen.
  while (!WaitForStopRequest(std::chrono::milliseconds(1000))) {
  }
}

}  // namespace zavora
