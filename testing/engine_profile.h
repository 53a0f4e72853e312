#pragma once
// For tests, fuzzers and benchmarks of one engine on the in-process network: the addresses of its
// machines and the profile file that sets its query time-out.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "engine/engine.h"

namespace enginetest {

// A machine on network 1, at the socket given.
inline IPXAddress NodeAddress(std::uint8_t machine, std::uint16_t socket = kSapSocket) {
  IPXAddress a{};
  a.network[3] = 1;
  a.node[0] = 2;
  a.node[5] = machine;
  PutBE16(a.socket, socket);
  return a;
}

// Writes a profile file with the query time-out, then the further sections given.
inline void WriteTimeout(const std::filesystem::path& file, int seconds, std::string_view more = {}) {
  std::ofstream(file) << "[CLIENT]\nQUERYTIMEOUT=" << seconds << "\n" << more;
}

}  // namespace enginetest
