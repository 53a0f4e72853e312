// orsap-client.exe and orsap_client.dll drive a Windows agent (the test host of the request
// channel) through the system's objects.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/orsap_client.h"

#include <windows.h>

namespace {

// Milliseconds, so two minutes. It bounds each wait on its own, so a test that runs several
// programs may take longer in all.
constexpr DWORD kBound = 120000;

struct Ran {
  // Stays 0xFFFFFFFF when the pipe or the process could not be made, which matches none of the
  // exit codes 0, 1 and 2 that the tests expect.
  DWORD nExit = 0xFFFFFFFF;
  std::string out;
};

// Runs the command line and gathers its standard output.
Ran RunProgram(const std::string& command) {
  Ran ran;
  // TRUE makes both pipe ends inheritable. The read end is then taken out again, so that the child
  // gets the write end alone.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE hRead = nullptr, hWrite = nullptr;
  if (!::CreatePipe(&hRead, &hWrite, &inherit, 0)) return ran;
  ::SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // With this flag the child takes all three standard handles from si, so error and input are
  // handed on from this process while output goes to the pipe.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = hWrite;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string line = command;
  // Handles must be inherited here for hWrite to mean anything in the child. This process closes
  // its own copy straight after, since ReadFile would otherwise never see the end of the pipe.
  const bool bStarted = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(hWrite);
  if (bStarted) {
    char buffer[4096];
    // The output is drained before the wait for the exit: a child that fills the pipe blocks until
    // somebody reads, and would never end if it were waited for first.
    DWORD n = 0;
    while (::ReadFile(hRead, buffer, sizeof buffer, &n, nullptr) && n > 0) ran.out.append(buffer, n);
    ::WaitForSingleObject(pi.hProcess, kBound);
    ::GetExitCodeProcess(pi.hProcess, &ran.nExit);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
  }
  ::CloseHandle(hRead);
  return ran;
}

// The folder of this test program, where the other programs are built too.
std::string BinFolder() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path);
  // Keeps the last separator, so "C:\bin\test.exe" gives "C:\bin\". With no separator npos + 1
  // wraps to 0 and the folder is empty.
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

class ClientPrograms : public ::testing::Test {
 protected:
  // Gives each test an agent of its own. The query timeout is written before the agent starts, and
  // the method goes on only once the agent's window can be found, since clients look for that.
  void SetUp() override {
    ::WritePrivateProfileStringA("CLIENT", "QUERYTIMEOUT", "1", "ORSAP.INI");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string command = "\"" + BinFolder() + "orsap-server.exe\"";
    ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);
    m_hAgent = pi.hProcess;
    const DWORD nStart = ::GetTickCount();
    // Ends on the first of three: the title is found, the bound has passed, or the agent has ended
    // by itself. The unsigned difference of tick counts stays right when the counter wraps.
    while (!::FindWindowA(nullptr, "ORMEL Service Advertising Protocol Server") && ::GetTickCount() - nStart < kBound &&
           ::WaitForSingleObject(m_hAgent, 0) == WAIT_TIMEOUT) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    ASSERT_NE(::FindWindowA(nullptr, "ORMEL Service Advertising Protocol Server"), nullptr);
  }
  // A test that deregistered has seen its agent end already. One that failed earlier may leave it
  // running, and the next agent would then find the title taken and end at once.
  void TearDown() override {
    if (::WaitForSingleObject(m_hAgent, 0) == WAIT_TIMEOUT) ::TerminateProcess(m_hAgent, 1);
    ::WaitForSingleObject(m_hAgent, kBound);
    ::CloseHandle(m_hAgent);
  }
  DWORD AgentExit() {
    // If the agent still runs after the bound, the system reports STILL_ACTIVE (259), so a
    // comparison with 0 fails in that case too.
    DWORD nExit = 0xFFFFFFFF;
    ::WaitForSingleObject(m_hAgent, kBound);
    ::GetExitCodeProcess(m_hAgent, &nExit);
    return nExit;
  }
  static std::string Client(const std::string& arguments) { return "\"" + BinFolder() + "orsap-client.exe\" " + arguments; }

  HANDLE m_hAgent = nullptr;
};

TEST_F(ClientPrograms, TheCommandLineClientRegistersResolvesAndDeregisters) {
  const Ran registered = RunProgram(Client("register advertise WINPROG --node 7F0000011234 --socket 4242"));
  EXPECT_EQ(registered.nExit, 0u) << registered.out;
  EXPECT_NE(registered.out.find("result 0"), std::string::npos) << registered.out;
  const Ran resolved = RunProgram(Client("resolve WINPROG"));
  EXPECT_EQ(resolved.nExit, 0u) << resolved.out;
  EXPECT_NE(resolved.out.find("address 00000000:7F0000011234:4242"), std::string::npos) << resolved.out;
  // Exit code 1 means that an agent answered but the name was not found, as against 2 at the end
  // of this test, when no agent is left.
  const Ran missing = RunProgram(Client("resolve NOBODY-HAS-IT"));
  EXPECT_EQ(missing.nExit, 1u) << missing.out;
  // The id is 0 because WINPROG is the first service registered with this fresh agent. A
  // Deregister also ends the agent, which the next two checks rely on.
  const Ran withdrawn = RunProgram(Client("deregister 0"));
  EXPECT_EQ(withdrawn.nExit, 0u) << withdrawn.out;
  EXPECT_EQ(AgentExit(), 0u);
  EXPECT_EQ(RunProgram(Client("resolve WINPROG")).nExit, 2u);
}

TEST_F(ClientPrograms, TheLibraryRegistersAndResolvesThroughTheDll) {
  orsap_channel* channel = nullptr;
  ASSERT_EQ(orsap_open(&channel), ORSAP_OK);
  orsap_entry entry{};
  entry.service_type = 0x0575;
  std::strcpy(entry.name, "WINLIB");
  const unsigned char node[6] = {0x7F, 0, 0, 1, 0x43, 0x21};
  std::memcpy(entry.node, node, 6);
  entry.socket = 0x4321;
  entry.hops = 1;
  // Starts at -1 so that the check for 0 proves that the call wrote the id.
  std::int32_t id = -1;
  int written = 0;
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &entry, &id, &written), ORSAP_OK);
  EXPECT_TRUE(written);
  EXPECT_EQ(id, 0);
  // Only type and name are filled in. Node and socket start as zero, so the values compared below
  // can only come from the resolve.
  orsap_entry query{};
  query.service_type = 0x0575;
  std::strcpy(query.name, "WINLIB");
  int found = 0;
  ASSERT_EQ(orsap_resolve(channel, &query, &found, nullptr), ORSAP_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(std::memcmp(query.node, node, 6), 0);
  EXPECT_EQ(query.socket, 0x4321);
  EXPECT_EQ(orsap_deregister(channel, id), ORSAP_OK);
  orsap_close(channel);
  EXPECT_EQ(AgentExit(), 0u);
}

}  // namespace
