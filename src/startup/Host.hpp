#pragma once

#include "common/AppFolders.hpp"
#include "outside/NetworkAddress.hpp"
#include "outside/ThisProcess.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The process around the engine: where it lives, headless or window, and
// finding the port that really answers.
namespace zavora {

inline constexpr std::uint16_t kConfiguredPort = 19029;
inline constexpr std::uint16_t kFallbackPort = 19000;
inline constexpr int kServerWaitBudgetMs = 6500;
inline constexpr const char *kWindowTitle = "Zavora Radio: Live FM & World";
inline constexpr int kWindowWidth = 1380;
inline constexpr int kWindowHeight = 860;

// The folder of the running executable, absolute.
std::filesystem::path AppDirectory();
// The folders of the executable in `app_dir`, from this process's
// environment (ZAVORA_DATA_DIR, relative to the working folder, XDG_DATA_HOME,
// HOME), whether this account may write `app_dir`, and the package's mark
// beside the executable (ChooseAppFolders). Throws std::runtime_error, with a
// message for the user, when no data folder can be named.
AppFolders FindAppFolders(const std::filesystem::path &app_dir);
// "http://127.0.0.1:%d/"
std::string LocalAddress(std::uint16_t port);

// True for "--headless", "--headless-server" or "--server-only" (blanks around
// them and letter case ignored) among `args` (program name excluded), or when
// the variable ZAVORA_HEADLESS (`headless_env`, may be null) is exactly "1".
bool IsHeadless(const std::vector<std::string> &args, const char *headless_env);
// The port of an address such as "http://127.0.0.1:19029/"; `fallback` when
// it has none or it is not in 1..65535.
std::uint16_t PortFromUrl(std::string_view address, std::uint16_t fallback);
// Probes the 16 ports from the address's port every 40 ms for up to
// `budget_ms`; the address of the first that accepts, else `address`.
std::string WaitForServer(const std::string &address, int budget_ms);
// The port configured through ZAVORA_PORT, else 19029.
std::uint16_t ConfiguredPort(const char *port_env);

// Whether the server listens on 127.0.0.1 only, rather than on every IPv4
// interface: the variable ZAVORA_LISTEN (`listen_env`, may be null), "all" or
// "loopback" (blanks around it and letter case ignored), decides; unset or
// blank, the `lanAccess` setting does (true: every interface). Throws
// std::invalid_argument, with a message for the user, for any other value:
// an engine asked to stay private must not listen on the network by a typo.
bool ListenOnLoopbackOnly(const char *listen_env, bool lan_access);

// Prints the headless line and sleeps in steps of a second until SIGINT or
// SIGTERM asks for a stop.
void HeadlessWait(const std::string &address);

}  // namespace zavora
