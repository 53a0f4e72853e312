#pragma once
// The one text form of an IPX address: "NNNNNNNN:NNNNNNNNNNNN" (network and node), with
// ":SSSS" (the socket) when asked, in upper- or lower-case hex digits. Any thread.

#include <cstdio>

#include "platform/ipx/ipx.h"

namespace ipx {

enum class HexCase { Upper, Lower };

struct AddressText {
  char text[27];
  const char* c_str() const { return text; }
};

inline AddressText FormatAddress(const Address& a, bool bWithSocket = false, HexCase hexCase = HexCase::Upper) {
  const bool upper = hexCase == HexCase::Upper;
  const char* const machine = upper ? "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X" : "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x";
  AddressText out{};
  const int n = std::snprintf(out.text, sizeof out.text, machine, a.network[0], a.network[1], a.network[2],
                              a.network[3], a.node[0], a.node[1], a.node[2], a.node[3], a.node[4], a.node[5]);
  if (bWithSocket && n > 0) {
    std::snprintf(out.text + n, sizeof out.text - static_cast<std::size_t>(n), upper ? ":%02X%02X" : ":%02x%02x",
                  a.socket[0], a.socket[1]);
  }
  return out;
}

}  // namespace ipx
