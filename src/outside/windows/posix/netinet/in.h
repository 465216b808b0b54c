#pragma once
// Windows Sockets 2 in place of the BSD socket headers.
#include <winsock2.h>
#include <ws2tcpip.h>
