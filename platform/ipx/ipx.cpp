/*
 * Converts IPX addresses and headers to and from wire bytes, and holds the per-thread error code
 * and the socket set's operations. An Address is already in wire form and is copied whole; the
 * header's 16-bit numbers go through the big-endian helpers. DecodeHeader checks only the size,
 * while IsWellFormed judges checksum and length.
 */
#include "platform/ipx/ipx.h"

#include <algorithm>
#include <cstring>

namespace ipx {

namespace {

thread_local int t_lastError = 0;

// Copied with memcpy because p may have any alignment inside a packet.
void PutAddress(std::uint8_t* p, const Address& a) { std::memcpy(p, &a, sizeof a); }
void GetAddress(const std::uint8_t* p, Address& a) { std::memcpy(&a, p, sizeof a); }

}  // namespace

bool operator==(const Address& a, const Address& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::uint16_t SocketNumber(const Address& a) { return GetBE16(a.socket); }
void SetSocketNumber(Address& a, std::uint16_t number) { PutBE16(a.socket, number); }

// The socket number stays zero, so addresses that differ only in it give equal stations.
Reach Stack::ReachOf(const Address& node) const {
  Reach reach;
  std::memcpy(reach.station.network, node.network, 4);
  std::memcpy(reach.station.node, node.node, 6);
  reach.host = reach.station;
  return reach;
}

bool IsBroadcastNode(const std::uint8_t node[6]) {
  return std::all_of(node, node + 6, [](std::uint8_t b) { return b == 0xFF; });
}

// Offsets: 6 bytes of fields, the destination at 6, the source at 6 + 12 = 18, the end at 30.
void EncodeHeader(const Header& header, std::uint8_t out[kHeaderSize]) {
  PutBE16(out, header.checksum);
  PutBE16(out + 2, header.length);
  out[4] = header.transportControl;
  out[5] = header.packetType;
  PutAddress(out + 6, header.destination);
  PutAddress(out + 18, header.source);
}

bool DecodeHeader(std::span<const std::uint8_t> bytes, Header& header) {
  if (bytes.size() < kHeaderSize) return false;
  const std::uint8_t* p = bytes.data();
  header.checksum = GetBE16(p);
  header.length = GetBE16(p + 2);
  header.transportControl = p[4];
  header.packetType = p[5];
  GetAddress(p + 6, header.destination);
  GetAddress(p + 18, header.source);
  return true;
}

bool IsWellFormed(std::span<const std::uint8_t> packet) {
  if (packet.size() < kHeaderSize) return false;
  const std::uint16_t length = GetBE16(packet.data() + 2);
  // Of 40 bytes received, a length of 40 or 30 passes, 41 or 29 does not; bytes beyond the length
  // are allowed.
  return GetBE16(packet.data()) == kNoChecksum && length >= kHeaderSize && length <= packet.size();
}

int LastError() { return t_lastError; }
void SetLastError(int error) { t_lastError = error; }

bool SocketSet::Contains(Socket s) const { return std::find(m_sockets, m_sockets + m_nCount, s) != m_sockets + m_nCount; }

bool SocketSet::Add(Socket s) {
  if (m_nCount >= kCapacity || Contains(s)) return false;
  m_sockets[m_nCount++] = s;
  return true;
}

void SocketSet::Remove(Socket s) {
  // Later sockets move down in order; if s is absent, the count stays the same.
  auto* end = std::remove(m_sockets, m_sockets + m_nCount, s);
  m_nCount = static_cast<std::size_t>(end - m_sockets);
}

}  // namespace ipx
