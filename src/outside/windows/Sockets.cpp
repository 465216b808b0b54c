/*
 * Starts Windows Sockets 2.2 once per process, whichever thread calls first.
 */
#include "outside/windows/Sockets.hpp"

#include <winsock2.h>

#include <mutex>

namespace zavora {

void StartSockets() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace zavora
