#pragma once
// The names by which a local client meets the agent's request channel. Header only, no
// dependencies, so that the client library shares them without linking the server.

#include <cstddef>
#include <cstdint>

namespace channel {

inline constexpr char kServerTitle[] = "ORMEL Service Advertising Protocol Server";
inline constexpr char kRequestMessageName[] = "WMU_ORMEL_SAP_SERVER_MSG";
inline constexpr char kBlockName[] = "ORMELSAPMemMapFileObject";
inline constexpr char kEventName[] = "ORMELSAPMemMapEventObject";
inline constexpr std::size_t kBlockSize = 1024;

// Request codes, the message's wParam.
inline constexpr std::uint32_t kRequestRegister = 0;
inline constexpr std::uint32_t kRequestAdvertise = 1;
inline constexpr std::uint32_t kRequestDeregister = 2;
inline constexpr std::uint32_t kRequestQueryAddr = 3;

}  // namespace channel
