#pragma once
// SAP records, packets and constants. Everything stays in wire form (big-endian numbers,
// network and node as byte strings); the helpers convert a field only to compare or print it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/ipx/ipx.h"

// Network (4 bytes), node (6 bytes), socket (2 bytes, big-endian): 12 bytes in wire form.
using IPXAddress = ipx::Address;

inline constexpr std::size_t kSapNameSize = 48;

// The 64-byte SAP server information record.
struct SAPServerEntry {
  std::uint8_t serviceType[2];
  char name[kSapNameSize];  // at most 47 characters and a NUL; a received name may lack the NUL
  IPXAddress address;       // offsets 50 to 61
  std::uint8_t hops[2];
};
static_assert(sizeof(SAPServerEntry) == 64);
static_assert(offsetof(SAPServerEntry, address) == 50);

// A ready-to-send single-entry response: operation, then one entry.
struct SAPPacket {
  std::uint8_t operation[2];
  SAPServerEntry entry;
};
static_assert(sizeof(SAPPacket) == 66);

// The record at the start of the client's 1024-byte shared block.
struct SAPRequestBlock {
  std::int32_t result;  // host byte order
  std::uint8_t reserved[2];
  SAPServerEntry server;
};
static_assert(offsetof(SAPRequestBlock, server) == 6);

inline constexpr std::uint16_t kSapSocket = 0x0452;
inline constexpr std::uint16_t kSapServiceType = 0x0575;
inline constexpr std::uint16_t kHopsDown = 16;
inline constexpr std::uint16_t kHopsAdvertise = 1;

inline constexpr std::uint16_t kSapGeneralQuery = 1;
inline constexpr std::uint16_t kSapGeneralResponse = 2;
inline constexpr std::uint16_t kSapNearestQuery = 3;
inline constexpr std::uint16_t kSapNearestResponse = 4;

inline constexpr std::size_t kSapQuerySize = 4;
inline constexpr std::size_t kSapResponseSize = sizeof(SAPPacket);
inline constexpr std::size_t kSapAnswerEntries = 7;
inline constexpr std::size_t kSapAnswerSize = 2 + kSapAnswerEntries * sizeof(SAPServerEntry);  // 450
inline constexpr std::size_t kReceiveBufferSize = 576;
// The most datagrams of an ordinary answer (448 servers): these leave at once, later ones paced.
inline constexpr std::size_t kSapOrdinaryAnswer = 64;

using ipx::GetBE16;
using ipx::PutBE16;

// A name field up to its first NUL, never past its 48 bytes.
inline std::string_view NameField(const char (&field)[kSapNameSize]) {
  const void* nul = std::memchr(field, 0, kSapNameSize);
  return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : kSapNameSize};
}
inline std::string_view EntryName(const SAPServerEntry& e) { return NameField(e.name); }

// The one comparison of names: bytes equal up to and including the first NUL, case-sensitive.
inline bool NamesEqual(std::string_view a, std::string_view b) { return a == b; }

inline IPXAddress BroadcastAddress() {
  IPXAddress a{};
  std::memset(a.node, 0xFF, sizeof a.node);
  PutBE16(a.socket, kSapSocket);
  return a;
}

// False for the broadcast node and the zero node: neither names one station, so nothing learnt
// from the network may make either a destination.
inline bool NamesOneStation(const IPXAddress& a) {
  bool allOnes = true, allZero = true;
  for (std::uint8_t b : a.node) {
    allOnes = allOnes && b == 0xFF;
    allZero = allZero && b == 0;
  }
  return !allOnes && !allZero;
}

// Network and node, the ten bytes that name a machine.
inline bool SameMachine(const IPXAddress& a, const IPXAddress& b) {
  return std::memcmp(a.network, b.network, 4) == 0 && std::memcmp(a.node, b.node, 6) == 0;
}
