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

// Network 0, node FF FF FF FF FF FF, the socket given.
inline Address BroadcastTo(std::uint16_t socket) {
  Address a{};
  std::memset(a.node, 0xFF, 6);
  SetSocketNumber(a, socket);
  return a;
}

}  // namespace ipx::testing
