#pragma once
// The IPX layer's settings: ipx.ini in the configuration folder, section [IPX]. Any thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace ipx {

struct Settings {
  enum class Transport { Udp, Relay };
  Transport transport = Transport::Udp;
  std::uint32_t address = 0x7F000001;    // host order; the private socket's IPv4 address
  std::uint32_t broadcast = 0x7FFFFFFF;  // host order; where broadcasts go
  std::uint16_t port = 10213;            // the segment's shared UDP port
  std::uint8_t network[4] = {0, 0, 0, 0};
  bool networkSet = false;               // Network was given in the file
  std::string server = "127.0.0.1:213";  // relay server, host:port
  std::chrono::milliseconds relayTimeout{5000};  // how long the relay may take to answer a registration
};

// Reads ipx.ini (a missing file or key gives the default). 0, or the error code of the first
// value that cannot be used. Each value that cannot be used, and each key the file does not
// know, is named with the file through the profile reporter (kernel/profile.h).
int LoadSettings(Settings& settings);

// A relay server as host:port; a host alone gets the default port 213. False when it is empty
// or its port cannot be used.
bool NormaliseServer(const std::string& text, std::string& out);

// One line that names the transport and its addresses.
std::string Describe(const Settings& settings);

// Parses the text of one value; false when it cannot be used.
bool ParseIPv4(const std::string& text, std::uint32_t& out);
bool ParsePort(const std::string& text, std::uint16_t& out);
bool ParseNetwork(const std::string& text, std::uint8_t out[4]);
// Milliseconds, 1 to 600000.
bool ParseMilliseconds(const std::string& text, std::chrono::milliseconds& out);

// The segment that unicast may reach: the loopback network for a loopback address, otherwise
// the subnet that the address and its broadcast address define. False when they define none
// (the broadcast is not the address's subnet broadcast, or the subnet is wider than /8).
bool SegmentOf(std::uint32_t address, std::uint32_t broadcast, std::uint32_t& base, std::uint32_t& hostMask);

}  // namespace ipx
