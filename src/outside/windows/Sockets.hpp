#pragma once

// Windows Sockets must be started once in a process before any call into
// them (getaddrinfo included).
namespace zavora {

// Starts Windows Sockets 2.2 the first time it is called; safe from any
// thread.
void StartSockets();

}  // namespace zavora
