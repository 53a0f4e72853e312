/*
 * Turns host:port text into an IPv4 socket address, with a name lookup that may block.
 */
#include "platform/ipx/udp_socket.h"

#include <netdb.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ipx/settings.h"

namespace ipx::udp {

bool ResolveEndpoint(const std::string& text, sockaddr_in& out) {
  if (!StartSockets()) return false;
  // Splits at the last colon: "relay:213" gives host "relay" and port 213, while ":213" is
  // refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string host = text.substr(0, colon);
  std::uint16_t port = 0;
  if (!ParsePort(text.substr(colon + 1), port)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  // Only the first address found is used.
  std::memcpy(&out, found->ai_addr, sizeof out);
  ::freeaddrinfo(found);
  out.sin_port = htons(port);
  return true;
}

}  // namespace ipx::udp
