#include "platform/ipx/settings.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <charconv>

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
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseNetwork(const std::string& text, std::uint8_t out[4]) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t value = 0;
  const char* const last = digits.data() + digits.size();
  if (const auto [end, ec] = std::from_chars(digits.data(), last, value, 16); ec != std::errc() || end != last) {
    return false;
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  return true;
}

bool ParseMilliseconds(const std::string& text, std::chrono::milliseconds& out) {
  if (text.empty() || text.size() > 6) return false;
  long value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  if (value == 0 || value > 600000) return false;
  out = std::chrono::milliseconds(value);
  return true;
}

bool SegmentOf(std::uint32_t address, std::uint32_t broadcast, std::uint32_t& base, std::uint32_t& hostMask) {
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

int LoadSettings(Settings& settings) {
  settings = Settings{};
  // Read once, so that every value comes from one version of the file.
  const kernel::ProfileText profile = kernel::ReadProfileFile(kFile);
  auto value = [&profile](const char* key) { return kernel::FindProfileString(profile, kSection, key); };
  if (auto v = value("Transport")) {
    if (::strcasecmp(v->c_str(), "udp") == 0) {
      settings.transport = Settings::Transport::Udp;
    } else if (::strcasecmp(v->c_str(), "relay") == 0) {
      settings.transport = Settings::Transport::Relay;
    } else {
      return kErrInvalid;
    }
  }
  if (auto v = value("Address"); v && !ParseIPv4(*v, settings.address)) return kErrAddressNotAvailable;
  if (auto v = value("Broadcast"); v && !ParseIPv4(*v, settings.broadcast)) return kErrAddressNotAvailable;
  if (auto v = value("Port"); v && !ParsePort(*v, settings.port)) return kErrInvalid;
  if (auto v = value("Network")) {
    if (!ParseNetwork(*v, settings.network)) return kErrInvalid;
    settings.networkSet = true;
  }
  if (auto v = value("Server")) settings.server = *v;
  if (auto v = value("RelayTimeout"); v && !ParseMilliseconds(*v, settings.relayTimeout)) return kErrInvalid;
  std::uint32_t base = 0, hostMask = 0;
  if (settings.transport == Settings::Transport::Udp && !SegmentOf(settings.address, settings.broadcast, base, hostMask)) {
    return kErrAddressNotAvailable;
  }
  return 0;
}

}  // namespace ipx
