#pragma once
// The Windows build's name for the BSD socket header: WinSock 2 declares the same types. Only
// the Win32 backends of the socket services include it.
#include <winsock2.h>
#include <ws2tcpip.h>

// The socket services keep a socket in an int, as the BSD calls take it; Windows keeps socket
// handles within 32 bits.
inline int getsockname(int fd, sockaddr* name, int* len) {
  return ::getsockname(static_cast<SOCKET>(static_cast<unsigned>(fd)), name, len);
}
