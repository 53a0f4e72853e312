#pragma once
// The Windows build's name for the BSD resolver header: WinSock 2 declares the same calls.
#include <winsock2.h>
#include <ws2tcpip.h>
