#pragma once
// Agents for the interop tests: an engine on the IPX station that ipx.ini describes, in a
// configuration folder of the test's own, its log lines kept and its sends recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/client_ops.h"
#include "engine/engine.h"
#include "testing/child_process.h"
#include "testing/dosbox_relay.h"
#include "testing/log_lines.h"
#include "testing/recording_stack.h"

namespace interop {

using enginetest::LogLines;

struct Agent {
  Agent()
      : engine(
            [this] {
              stack = std::make_shared<RecordingStack>(ipx::CreateConfiguredStack());
              return stack;
            },
            [this](const char* line) { log.Add(line); }) {}
  LogLines log;
  std::shared_ptr<RecordingStack> stack;  // the window thread's; set at each start
  SAPEngine engine;
};

// A request block for a service of type 0x0575 on machine 00000001:02000000000M, socket 8060.
inline SAPRequestBlock Block(const char* name, std::uint8_t machine) {
  SAPRequestBlock b{};
  PutBE16(b.server.serviceType, kSapServiceType);
  std::strncpy(b.server.name, name, kSapNameSize - 1);
  b.server.address.network[3] = 1;
  b.server.address.node[0] = 2;
  b.server.address.node[5] = machine;
  PutBE16(b.server.address.socket, 0x8060);
  PutBE16(b.server.hops, 1);
  return b;
}

// Points the configuration, system configuration and session folders at folders of the test and
// sets the query time-out to one second.
class AgentConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_config.Path().empty());
    std::filesystem::create_directories(m_config.Path() / "config" / "ormel");
    std::filesystem::create_directories(m_config.Path() / "dirs");
    std::filesystem::create_directories(m_config.Path() / "runtime");
    ::setenv("XDG_CONFIG_HOME", (m_config.Path() / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (m_config.Path() / "dirs").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_config.Path() / "runtime").c_str(), 1);
    std::ofstream(m_config.Path() / "config" / "ormel" / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=1\n";
  }
  void WriteIpxIni(const std::string& text) {
    std::ofstream(m_config.Path() / "config" / "ormel" / "ipx.ini") << "[IPX]\n" << text;
  }
  // Starts the relay and points ipx.ini at it. When it cannot start, the test fails, or is
  // skipped where there is no dosbox; the caller then returns (IsSkipped or HasFatalFailure).
  void StartRelay(DosboxRelay& relay) {
    std::string why;
    if (!relay.Start(why)) {
      if (relay.Missing()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    WriteIpxIni("Transport=relay\nServer=" + relay.Endpoint() + "\n");
  }

  TempFolder m_config{"orsap-agent"};
};

}  // namespace interop
