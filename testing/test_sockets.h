#pragma once
// For tests: sockets and addresses of IPX stations.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ipx/ipx.h"

namespace ipx::testing {

// A socket bound to the number (0: a dynamic one) that receives headers and may broadcast.
inline Socket OpenBound(Stack& stack, std::uint16_t number) {
  const Socket s = stack.Open();
  EXPECT_NE(s, kInvalidSocket);
  Address any{};
  SetSocketNumber(any, number);
  EXPECT_EQ(stack.Bind(s, any), 0);
  stack.SetOption(s, Option::ReceiveHeader, true);
  stack.SetOption(s, Option::Broadcast, true);
  return s;
}

// Two stations started, each with a socket bound to the number, and the addresses they got.
struct StationPair {
  Socket sa = kInvalidSocket;
  Socket sb = kInvalidSocket;
  Address ownA{};
  Address ownB{};
};
inline StationPair StartPair(Stack& a, Stack& b, std::uint16_t number) {
  StartupInfo info;
  EXPECT_EQ(a.Startup(0x0101, info), 0);
  EXPECT_EQ(b.Startup(0x0101, info), 0);
  StationPair pair;
  pair.sa = OpenBound(a, number);
  pair.sb = OpenBound(b, number);
  EXPECT_EQ(a.GetLocalAddress(pair.sa, pair.ownA), 0);
  EXPECT_EQ(b.GetLocalAddress(pair.sb, pair.ownB), 0);
  return pair;
}

// Network 0, node FF FF FF FF FF FF, the socket given.
inline Address BroadcastTo(std::uint16_t socket) {
  Address a{};
  std::memset(a.node, 0xFF, 6);
  SetSocketNumber(a, socket);
  return a;
}

// Sends a 4-byte SAP query from one socket to the destination and takes it off the other
// socket, which must receive it with its IPX header. The header it arrived with; a zero one
// when the send failed (nothing is then waited for).
inline Header SendQueryAcross(Stack& from, Socket fromSocket, const Address& to, Stack& at, Socket atSocket) {
  const std::uint8_t query[4] = {0, 1, 5, 0x75};
  Header header;
  const bool sent = from.SendTo(fromSocket, query, to) == 4;
  EXPECT_TRUE(sent);
  if (!sent) return header;
  std::uint8_t buffer[576];
  EXPECT_EQ(at.Receive(atSocket, buffer), 34);
  DecodeHeader(buffer, header);
  return header;
}

}  // namespace ipx::testing
