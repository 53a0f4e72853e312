#pragma once
// The Windows build's name for the BSD socket header: WinSock 2 declares the same types. Only
// the Win32 backends of the socket services include it.
#include <winsock2.h>
#include <ws2tcpip.h>
