/*
 * Turns the [IPX] section of ipx.ini into a Settings value, reporting whatever it cannot use.
 * LoadSettings starts from the defaults, reads the file once and passes each value to a parser
 * that writes its output on success alone, so a missing or refused key leaves the default in
 * place. Once the single values are accepted, SegmentOf checks that the UDP address and broadcast
 * address fit together. Describe puts the outcome into one line of text.
 */
#include "platform/ipx/settings.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>

#include "platform/ipx/ipx.h"
#include "platform/kernel/profile.h"

namespace ipx {

namespace {

constexpr const char* kFile = "ipx.ini";
constexpr const char* kSection = "IPX";

}  // namespace

bool ParseIPv4(const std::string& text, std::uint32_t& out) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

bool ParsePort(const std::string& text, std::uint16_t& out) {
  // Five digits give at most 99999, so the sum cannot overflow before the range check. Leading
  // zeros count as digits: 00213 is 213.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    // The cast matters where char is signed: isdigit is undefined for negative values other than
    // EOF.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseNetwork(const std::string& text, std::uint8_t out[4]) {
  std::string digits = text;
  // from_chars takes no 0x prefix, so it is cut off here. A bare "0x" is left as it is and fails
  // below, where parsing stops at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t value = 0;
  const char* const last = digits.data() + digits.size();
  // Eight hex digits at most fit 32 bits exactly. Parsing must also reach the end, so "12G4" is
  // refused and not read as 12.
  if (const auto [end, ec] = std::from_chars(digits.data(), last, value, 16); ec != std::errc() || end != last) {
    return false;
  }
  // Highest byte first, as in an IPX header: BEEF becomes 00 00 BE EF.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  return true;
}

bool ParseMilliseconds(const std::string& text, std::chrono::milliseconds& out) {
  long value = 0;
  const char* const last = text.data() + text.size();
  if (const auto [end, ec] = std::from_chars(text.data(), last, value); ec != std::errc() || end != last) return false;
  // from_chars accepts a minus sign, so negative numbers are refused here; empty and overflowing
  // text has already failed above.
  if (value <= 0 || value > 600000) return false;
  out = std::chrono::milliseconds(value);
  return true;
}

// Finds the smallest block of addresses that holds both, and accepts it if the broadcast address
// is its last one. The outputs are written on success alone.
bool SegmentOf(std::uint32_t address, std::uint32_t broadcast, std::uint32_t& base, std::uint32_t& hostMask) {
  // On loopback two addresses in 127.x.x.x always count as one segment, even when they are equal.
  if ((address >> 24) == 127) {
    if ((broadcast >> 24) != 127) return false;
    hostMask = 0x00FFFFFF;
    base = 0x7F000000;
    return true;
  }
  std::uint32_t mask = address ^ broadcast;
  if (mask == 0) return false;
  for (int shift = 1; shift < 32; shift <<= 1) mask |= mask >> shift;
  if (mask > 0x00FFFFFF || (broadcast & mask) != mask) return false;
  hostMask = mask;
  base = address & ~mask;
  return true;
}

namespace {

// A key that LoadSettings reads must be listed here too, or it would be reported as ignored while
// taking effect.
constexpr const char* kKnownKeys[] = {"Transport", "Address", "Broadcast", "Port", "Network", "Server", "RelayTimeout"};
constexpr std::uint16_t kDefaultServerPort = 213;

// Names the file, the key and the value that cannot be used, and why.
void ReportValue(const std::string& path, const char* key, const std::string& value, const std::string& why) {
  std::string line = "Settings file " + path + ": " + key + "=" + value.substr(0, 200) + " cannot be used: " + why;
  // The reader keeps what follows the '=' whole, comments included.
  if (value.find(';') != std::string::npos) line += " (a comment needs a line of its own)";
  kernel::ReportProfileProblem(line);
}

std::string FormatIPv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

}  // namespace

// Every key is looked at, so that each value that cannot be used is named; the first one's
// error code is the result.
int LoadSettings(Settings& settings) {
  settings = Settings{};
  // Read once, so that every value comes from one version of the file.
  const kernel::ProfileText profile = kernel::ReadProfileFile(kFile);
  auto value = [&profile](const char* key) { return kernel::FindProfileString(profile, kSection, key); };
  int rc = 0;
  auto fail = [&](const char* key, const std::string& text, const std::string& why, int code) {
    ReportValue(profile.path, key, text, why);
    // Later failures are still reported but do not replace the first code.
    if (rc == 0) rc = code;
  };
  for (const std::string& key : kernel::ProfileKeys(profile, kSection)) {
    const bool bKnown = std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                                    [&](const char* k) { return ::strcasecmp(k, key.c_str()) == 0; });
    if (!bKnown) {
      kernel::ReportProfileProblem("Settings file " + profile.path + ": the key " + key.substr(0, 200) + " of [" +
                                   kSection + "] is not known and is ignored");
    }
  }
  if (auto v = value("Transport")) {
    if (::strcasecmp(v->c_str(), "udp") == 0) {
      settings.transport = Settings::Transport::Udp;
    } else if (::strcasecmp(v->c_str(), "relay") == 0) {
      settings.transport = Settings::Transport::Relay;
    } else {
      fail("Transport", *v, "the transport is udp or relay", kErrInvalid);
    }
  }
  if (auto v = value("Address"); v && !ParseIPv4(*v, settings.address)) {
    fail("Address", *v, "not an IPv4 address", kErrAddressNotAvailable);
  }
  if (auto v = value("Broadcast"); v && !ParseIPv4(*v, settings.broadcast)) {
    fail("Broadcast", *v, "not an IPv4 address", kErrAddressNotAvailable);
  }
  if (auto v = value("Port"); v && !ParsePort(*v, settings.port)) fail("Port", *v, "not a port, 1 to 65535", kErrInvalid);
  if (auto v = value("Network")) {
    if (ParseNetwork(*v, settings.network)) {
      // Lets a configured network of zero be told from none, which decides whether a relay station
      // keeps the server's network.
      settings.networkSet = true;
    } else {
      fail("Network", *v, "not a network number, up to 8 hex digits", kErrInvalid);
    }
  }
  if (auto v = value("Server")) {
    if (!NormaliseServer(*v, settings.server)) fail("Server", *v, "not host:port, the port 1 to 65535", kErrInvalid);
  }
  if (auto v = value("RelayTimeout"); v && !ParseMilliseconds(*v, settings.relayTimeout)) {
    fail("RelayTimeout", *v, "not a number of milliseconds, 1 to 600000", kErrInvalid);
  }
  std::uint32_t base = 0, hostMask = 0;
  // Skipped after an earlier failure, when a default may stand in for a refused address and the
  // pair would be blamed wrongly. The relay transport uses neither address.
  if (rc == 0 && settings.transport == Settings::Transport::Udp &&
      !SegmentOf(settings.address, settings.broadcast, base, hostMask)) {
    const std::string pair = FormatIPv4(settings.address) + " and " + FormatIPv4(settings.broadcast);
    kernel::ReportProfileProblem("Settings file " + profile.path + ": Address and Broadcast (" + pair +
                                 ") cannot be used: they define no segment (the broadcast address of the address's "
                                 "subnet, /8 or narrower, or both on the loopback network)");
    rc = kErrAddressNotAvailable;
  }
  return rc;
}

bool NormaliseServer(const std::string& text, std::string& out) {
  const std::size_t colon = text.rfind(':');
  // Without a colon this is the whole text, since substr cuts npos to the length.
  const std::string host = text.substr(0, colon);
  // A host of digits and dots is meant as an address; a name is looked up when the relay starts.
  std::uint32_t address = 0;
  // So "10.0.0" is refused at once instead of being looked up as a name, while "localhost" passes
  // unchecked.
  if (host.empty() || (host.find_first_not_of("0123456789.") == std::string::npos && !ParseIPv4(host, address))) {
    return false;
  }
  if (colon == std::string::npos) {
    // "localhost" becomes "localhost:213", so a stored server has a port, which the relay's start
    // needs.
    out = text + ":" + std::to_string(kDefaultServerPort);
    return true;
  }
  std::uint16_t port = 0;
  // A colon with nothing after it fails here, because ParsePort refuses empty text.
  if (!ParsePort(text.substr(colon + 1), port)) return false;
  out = text;
  return true;
}

std::string Describe(const Settings& settings) {
  // Eight hex digits and the terminating zero.
  char network[9];
  std::snprintf(network, sizeof network, "%02X%02X%02X%02X", settings.network[0], settings.network[1],
                settings.network[2], settings.network[3]);
  if (settings.transport == Settings::Transport::Relay) {
    return "IPX through the relay server " + settings.server +
           (settings.networkSet ? std::string(", network ") + network : std::string(", network as the server assigns"));
  }
  return "IPX over UDP: address " + FormatIPv4(settings.address) + ", broadcast " + FormatIPv4(settings.broadcast) +
         ", port " + std::to_string(settings.port) + ", network " + network;
}

}  // namespace ipx
