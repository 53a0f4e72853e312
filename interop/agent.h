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
#include "interop/child_process.h"
#include "interop/recording_stack.h"

namespace interop {

inline constexpr auto kAgentBound = std::chrono::seconds(30);

// A thread-safe record of log lines with a wait for the one a test expects.
class LogLines {
 public:
  void Add(const char* line) {
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
    m_cv.notify_all();
  }
  bool WaitFor(const std::string& text) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kAgentBound, [&] { return CountLocked(text) > 0; });
  }
  std::size_t Count(const std::string& text) {
    std::lock_guard lock(m_mutex);
    return CountLocked(text);
  }
  std::string All() {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& l : m_lines) text += l + "\n";
    return text;
  }

 private:
  std::size_t CountLocked(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : m_lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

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

  TempFolder m_config{"orsap-agent"};
};

}  // namespace interop
