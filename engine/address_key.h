#pragma once
// An IPXAddress as a hash key: its 12 bytes as two words, hashed so that addresses that differ
// only in their last bytes (the node's port, the socket) spread well.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/sap.h"

struct AddressKey {
  std::uint64_t high = 0;
  std::uint32_t low = 0;
  bool operator==(const AddressKey&) const = default;

  static AddressKey Of(const IPXAddress& a) {
    AddressKey k;
    std::memcpy(&k.high, &a, 8);
    std::memcpy(&k.low, reinterpret_cast<const std::uint8_t*>(&a) + 8, 4);
    return k;
  }
};

struct AddressKeyHash {
  std::size_t operator()(const AddressKey& k) const {
    const std::uint64_t x = (k.high ^ (std::uint64_t{k.low} * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(x ^ (x >> 29));
  }
};
