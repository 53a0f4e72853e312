#include "client/orsap_client.h"
#include "client/orsap_ipx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/shared_memory.h"
#include "channel/names.h"
#include "platform/kernel/session.h"
#include "platform/user/window.h"
#include "testing/child_process.h"
#include "testing/server_process.h"

extern "C" int orsap_c_caller_check(void);

// While set on a thread, every allocation of that thread fails, as it would with no memory left.
thread_local bool t_bFailAllocations = false;

// clang's ThreadSanitizer runtime defines the global allocation functions itself, so that a
// replacement of ours cannot be linked beside it; there the test that needs it is skipped.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORSAP_RUNTIME_OWNS_NEW 1
#endif
#endif

#ifndef ORSAP_RUNTIME_OWNS_NEW
// The replacements are a matched pair over malloc and free, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (t_bFailAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

using testing_support::ServerProcess;

orsap_entry Entry(const char* name, std::uint8_t addressByte, std::uint16_t socket = 0) {
  orsap_entry entry{};
  entry.service_type = 0x0575;
  std::strncpy(entry.name, name, ORSAP_NAME_SIZE - 1);
  std::memset(entry.network, addressByte, sizeof entry.network);
  std::memset(entry.node, addressByte, sizeof entry.node);
  entry.socket = socket;
  entry.hops = 1;
  return entry;
}

struct ClientRun {
  int code;
  std::string out;
  std::string err;
  int signal = 0;  // the signal that ended the client, if one did
};

// Runs orsap-client with the arguments and collects what it printed. A client still running
// after a generous bound is killed and reported with code -1.
// meanwhile, when given, runs on a thread of its own with the client's pid while it runs.
ClientRun RunClient(const std::vector<std::string>& args, const std::function<void(pid_t)>& meanwhile = {}) {
  std::vector<std::string> argv{ORSAP_CLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  interop::ProgramRun run =
      interop::RunProgram(argv, {.errors = interop::ErrorOutput::Apart, .meanwhile = meanwhile});
  return {run.code, std::move(run.out), std::move(run.err), run.signal};
}

TEST(ClientLibrary, HeaderServesACCaller) { EXPECT_EQ(orsap_c_caller_check(), 0); }

// Nothing is thrown at a C caller: a call that runs out of memory returns a status.
TEST(ClientLibrary, NoExceptionCrossesTheCInterface) {
#ifdef ORSAP_RUNTIME_OWNS_NEW
  GTEST_SKIP() << "the sanitizer's runtime owns the allocation functions";
#endif
  ServerProcess server;  // the folders; no agent is needed
  ASSERT_EQ(orsap_ipx_startup(), ORSAP_IPX_OK);
  orsap_ipx_socket s = ORSAP_IPX_INVALID_SOCKET;
  ASSERT_EQ(orsap_ipx_open(&s), ORSAP_IPX_OK);
  const orsap_ipx_address to{{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x4444};
  orsap_channel* channel = nullptr;
  orsap_ipx_socket second = ORSAP_IPX_INVALID_SOCKET;
  t_bFailAllocations = true;
  const int open = orsap_open(&channel);
  const int ipxOpen = orsap_ipx_open(&second);
  const int send = orsap_ipx_send(s, &to, "x", 1);
  const int startup = orsap_ipx_startup();
  orsap_ipx_cleanup();
  t_bFailAllocations = false;
  EXPECT_EQ(open, ORSAP_E_RESOURCES);
  EXPECT_EQ(channel, nullptr);
  EXPECT_EQ(ipxOpen, ORSAP_IPX_E_NO_BUFFERS);
  EXPECT_TRUE(send == ORSAP_IPX_OK || send == ORSAP_IPX_E_NO_BUFFERS) << send;  // a send may need no memory
  EXPECT_EQ(startup, ORSAP_IPX_OK);  // counted only: nothing to allocate
  EXPECT_STRNE(orsap_status_text(ORSAP_E_RESOURCES), orsap_status_text(-1));
  EXPECT_EQ(orsap_ipx_close(s), ORSAP_IPX_OK);
  orsap_ipx_cleanup();
}

TEST(ClientLibrary, DrivesTheAgentThroughEveryRequest) {
  ServerProcess server;
  orsap_channel* none = nullptr;
  EXPECT_EQ(orsap_open(&none), ORSAP_E_NO_AGENT);
  ASSERT_TRUE(server.Start());
  orsap_channel* channel = nullptr;
  ASSERT_EQ(orsap_open(&channel), ORSAP_OK);

  orsap_entry service = Entry("Library Service", 0x22, 0x4001);
  std::int32_t result = -99;
  int written = -1;
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &service, &result, &written), ORSAP_OK);
  EXPECT_EQ(written, 1);
  EXPECT_GE(result, 0);
  const std::int32_t id = result;
  // The same name again is refused and leaves the result unwritten.
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &service, &result, &written), ORSAP_OK);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(orsap_advertise(channel, id), ORSAP_OK);

  orsap_entry query = Entry("Library Service", 0);
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_QUERY_ADDR, &query, &result, &written), ORSAP_OK);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::memcmp(query.network, service.network, 4), 0);
  EXPECT_EQ(query.socket, 0x4001);

  orsap_entry again = Entry("Library Service", 0);
  int found = 0;
  ASSERT_EQ(orsap_query_addr(channel, &again, &found), ORSAP_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::memcmp(again.node, service.node, 6), 0);
  orsap_entry nobody = Entry("Nobody", 0x33);
  ASSERT_EQ(orsap_query_addr(channel, &nobody, &found), ORSAP_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(nobody.network[0], 0x33);
  // A service advertised at the zero address is found at it; a name that nothing advertises,
  // asked with the zero address, is not found and keeps that address.
  orsap_entry zero = Entry("Zero Service", 0);
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &zero, &result, &written), ORSAP_OK);
  for (const char* name : {"Zero Service", "Nobody"}) {
    orsap_entry asked = Entry(name, 0);
    found = -1;
    ASSERT_EQ(orsap_query_addr(channel, &asked, &found), ORSAP_OK);
    EXPECT_EQ(found, std::strcmp(name, "Nobody") != 0) << name;
    EXPECT_EQ(asked.network[0] | asked.node[0] | asked.node[5] | asked.socket, 0) << name;
  }

  orsap_reply reply{};
  EXPECT_EQ(orsap_request(channel, 1234, -1, nullptr, &reply), ORSAP_OK);
  EXPECT_EQ(reply.message_result, 1);
  ASSERT_EQ(orsap_register(channel, 2, &nobody, &result, &written), ORSAP_OK);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(result, -1);

  EXPECT_EQ(orsap_deregister(channel, id), ORSAP_OK);
  EXPECT_EQ(server.WaitForExit(), std::optional<int>(0));
  EXPECT_EQ(orsap_advertise(channel, id), ORSAP_E_GONE);
  orsap_close(channel);
  EXPECT_EQ(orsap_open(&channel), ORSAP_E_NO_AGENT);
}

TEST(ClientLibrary, ConcurrentClientsNeverMixTheirRequests) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(false));
  constexpr int kServices = 4;
  {
    orsap_channel* channel = nullptr;
    ASSERT_EQ(orsap_open(&channel), ORSAP_OK);
    for (int i = 0; i < kServices; ++i) {
      orsap_entry entry = Entry(("Service " + std::to_string(i)).c_str(), static_cast<std::uint8_t>(0x40 + i));
      std::int32_t result = 0;
      int written = 0;
      ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &entry, &result, &written), ORSAP_OK);
      ASSERT_EQ(written, 1);
    }
    orsap_entry resolver = Entry("Service 0", 0);
    ASSERT_EQ(orsap_register(channel, ORSAP_KIND_QUERY_ADDR, &resolver, nullptr, nullptr), ORSAP_OK);
    orsap_close(channel);
  }
  // Each thread has its own channel, as separate processes would; every answer must be its own.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kServices; ++t) {
    threads.emplace_back([t, &wrong] {
      orsap_channel* channel = nullptr;
      if (orsap_open(&channel) != ORSAP_OK) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 200; ++i) {
        orsap_entry entry = Entry(("Service " + std::to_string(t)).c_str(), 0);
        int found = 0;
        if (orsap_query_addr(channel, &entry, &found) != ORSAP_OK || !found || entry.network[0] != 0x40 + t) ++wrong;
      }
      orsap_close(channel);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Many more clients than the agent holds connections, some of them holding idle channels
// open, are all served in turn: none waits for ever on another.
TEST(ClientLibrary, ManyConcurrentClientsAndIdleOnesAreAllServed) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(false));
  orsap_channel* setup = nullptr;
  ASSERT_EQ(orsap_open(&setup), ORSAP_OK);
  orsap_entry service = Entry("Crowded Service", 0x51, 0x4001);
  ASSERT_EQ(orsap_register(setup, ORSAP_KIND_ADVERTISE, &service, nullptr, nullptr), ORSAP_OK);
  orsap_entry resolver = Entry("Crowded Service", 0);
  ASSERT_EQ(orsap_register(setup, ORSAP_KIND_QUERY_ADDR, &resolver, nullptr, nullptr), ORSAP_OK);
  orsap_close(setup);

  // A bound on every wait turns a client that would hang into a failure.
  auto resolve = [](orsap_channel* channel) {
    orsap_entry entry = Entry("Crowded Service", 0);
    int found = 0;
    return orsap_set_timeout(channel, 60000) == ORSAP_OK && orsap_query_addr(channel, &entry, &found) == ORSAP_OK &&
           found && entry.network[0] == 0x51;
  };
  std::vector<orsap_channel*> idle(80, nullptr);
  for (auto& channel : idle) ASSERT_EQ(orsap_open(&channel), ORSAP_OK);
  ASSERT_TRUE(resolve(idle.front()));

  constexpr int kClients = 150;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      orsap_channel* channel = nullptr;
      if (orsap_open(&channel) != ORSAP_OK) {
        ++failed;
        return;
      }
      for (int i = 0; i < 3; ++i)
        if (!resolve(channel)) ++failed;
      orsap_close(channel);
    });
  }
  for (auto& thread : clients) thread.join();
  EXPECT_EQ(failed, 0);
  // The idle channels are served too, once they speak.
  int idleFailed = 0;
  for (auto* channel : idle) {
    if (!resolve(channel)) ++idleFailed;
    orsap_close(channel);
  }
  EXPECT_EQ(idleFailed, 0);
}

// Another process of the user that cuts the shared block's file short kills neither the agent
// nor a client: both go on, and the next request is carried out.
TEST(ClientLibrary, ABlockCutShortKillsNeitherTheAgentNorAClient) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(false));
  orsap_channel* channel = nullptr;
  ASSERT_EQ(orsap_open(&channel), ORSAP_OK);
  const auto path = kernel::SessionObjectPath("shm", channel::kBlockName);
  ASSERT_TRUE(path);
  ASSERT_EQ(::truncate(path->c_str(), 0), 0);
  orsap_entry service = Entry("After The Cut", 0x33, 0x4001);
  std::int32_t result = -1;
  int written = 0;
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &service, &result, &written), ORSAP_OK);
  EXPECT_EQ(written, 1);
  ASSERT_EQ(::truncate(path->c_str(), 0), 0);
  orsap_entry query = Entry("After The Cut", 0);
  int found = 0;
  ASSERT_EQ(orsap_resolve(channel, &query, &found, nullptr), ORSAP_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(query.socket, 0x4001);
  EXPECT_TRUE(server.Signal(0)) << "the agent died";
  orsap_close(channel);
}

// A client that gives up on a request leaves the agent carrying it out, and the agent writes
// the block when it ends: the next client must not have written its own request there by then.
TEST(ClientLibrary, ARequestGivenUpNeverWritesIntoTheNextClientsBlock) {
  ServerProcess server(1);  // an Advertise registration waits one second for answers
  ASSERT_TRUE(server.Start());
  orsap_channel* impatient = nullptr;
  orsap_channel* next = nullptr;
  ASSERT_EQ(orsap_open(&impatient), ORSAP_OK);
  ASSERT_EQ(orsap_open(&next), ORSAP_OK);
  ASSERT_EQ(orsap_set_timeout(impatient, 100), ORSAP_OK);
  orsap_entry service = Entry("Given Up", 0x22, 0x4001);
  ASSERT_EQ(orsap_register(impatient, ORSAP_KIND_ADVERTISE, &service, nullptr, nullptr), ORSAP_E_TIMEOUT);
  // Advertise writes no result: a result seen here would be the registration's, written late.
  orsap_reply reply{};
  ASSERT_EQ(orsap_request(next, ORSAP_REQUEST_ADVERTISE, 0, nullptr, &reply), ORSAP_OK);
  EXPECT_EQ(reply.result_written, 0) << reply.result;
  // The registration did go through, and later requests need no more waiting.
  orsap_entry query = Entry("Given Up", 0);
  int found = 0;
  ASSERT_EQ(orsap_register(next, ORSAP_KIND_QUERY_ADDR, &query, nullptr, nullptr), ORSAP_OK);
  EXPECT_EQ(query.socket, 0x4001);
  ASSERT_EQ(orsap_query_addr(next, &query, &found), ORSAP_OK);
  EXPECT_EQ(found, 0);  // the address written in is the one found
  orsap_close(impatient);
  orsap_close(next);
}

TEST(ClientProgram, ArgumentsAndHelp) {
  ServerProcess server;  // no agent runs in this session
  const ClientRun help = RunClient({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("register advertise NAME"), std::string::npos);
  // --version, as --help, ends the program wherever it stands among the options.
  const ClientRun version = RunClient({"--timeout", "3", "--version", "resolve", "X"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out.rfind("orsap-client ", 0), 0u) << version.out;
  const struct {
    std::vector<std::string> args;
  } wrong[] = {{{}},
               {{"frobnicate"}},
               {{"register", "advertise"}},
               {{"register", "often", "X"}},
               {{"advertise", "x1"}},
               {{"deregister"}},
               {{"resolve", std::string(48, 'n')}},
               {{"--network", "123456789", "resolve", "X"}},
               {{"--node", "zz", "resolve", "X"}},
               {{"--hops", "70000", "register", "advertise", "X"}},
               {{"--colour", "red", "resolve", "X"}},
               {{"resolve", "X", "--socket"}}};
  for (const auto& c : wrong) {
    const ClientRun run = RunClient(c.args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("orsap-client: "), std::string::npos);
  }
  // Looking for an agent names the folder it looked in and makes none.
  const ClientRun unreachable = RunClient({"advertise", "0"});
  EXPECT_EQ(unreachable.code, 2);
  EXPECT_EQ(unreachable.err, "orsap-client: No agent is running in this session (the session folder " +
                                 server.SessionFolder().string() + ").\n");
  EXPECT_FALSE(std::filesystem::exists(server.SessionFolder()));

  const struct {
    std::vector<std::string> args;
    const char* says;
  } sentences[] = {
      {{"resolve", "Printer", "extra"}, "resolve takes 1 argument; \"extra\" is one too many."},
      {{"register", "query", "P", "more"}, "register takes 2 arguments; \"more\" is one too many."},
      {{"-v"}, "Unknown option -v; the version is shown by --version."},
      {{"-x", "resolve", "P"}, "Unknown option -x."},
      {{"--hops", "70000", "resolve", "P"}, "The value \"70000\" of --hops is not valid: it takes a whole number from 0 to 65535."},
      {{"--node", "1234567890123", "resolve", "P"}, "it takes up to 12 hex digits."},
      {{"advertise", "99999999999"}, "it takes a whole number from -2147483648 to 2147483647."},
  };
  for (const auto& c : sentences) {
    const ClientRun run = RunClient(c.args);
    EXPECT_EQ(run.code, 2) << c.args[0];
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(ClientProgram, AgentWithoutABlockIsReportedAsSuch) {
  ServerProcess server;
  // A folder where the block would be keeps the agent from mapping it.
  std::filesystem::create_directories(server.SessionFolder() / "shm.ORMELSAPMemMapFileObject");
  std::filesystem::permissions(server.SessionFolder(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(server.Start());
  const ClientRun run = RunClient({"register", "advertise", "X"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "orsap-client: The agent has no request block, so it carried out nothing.\n");
}

TEST(ClientProgram, DrivesARunningAgentEndToEnd) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
  } steps[] = {
      {{"resolve", "Printer"}, 1, ""},  // refused: no resolver registration yet
      {{"--network", "0000ABCD", "--node", "0a0b0c0d0e0f", "--socket", "4010", "register", "advertise", "Printer"},
       0,
       "result 0\n"},
      {{"register", "advertise", "Printer"}, 1, ""},
      {{"advertise", "0"}, 0, "advertise id 0: the agent handled the request\n"},
      {{"register", "query", "Printer"}, 0, "result 0\naddress 0000ABCD:0A0B0C0D0E0F:4010\n"},
      {{"resolve", "Printer"}, 0, "address 0000ABCD:0A0B0C0D0E0F:4010\n"},
      {{"resolve", "Scanner"}, 1, ""},
      {{"register", "7", "Other"}, 1, "result -1\n"},
      {{"deregister", "0"}, 0, ""},
  };
  for (const auto& step : steps) {
    const ClientRun run = RunClient(step.args);
    EXPECT_EQ(run.code, step.code) << step.args.back() << ": " << run.err;
    EXPECT_EQ(run.out, step.out) << step.args.back();
    EXPECT_EQ(run.err.empty(), step.code == 0) << run.err;
  }
  EXPECT_EQ(server.WaitForExit(), std::optional<int>(0));
  EXPECT_TRUE(server.WaitForLine("[SAP] Deregistered:0"));
}

// A refused registration says which of its causes it was where this program can tell.
TEST(ClientProgram, ARefusedRegistrationSaysWhy) {
  ServerProcess server;
  std::ofstream(server.ConfigFolder() / "ipx.ini") << "[IPX]\nTransport=tcp\n";
  ASSERT_TRUE(server.Start());
  const ClientRun empty = RunClient({"--node", "1", "register", "advertise", ""});
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("The agent did not register \"\": the name is empty."), std::string::npos) << empty.err;
  const ClientRun broken = RunClient({"--node", "1", "register", "advertise", "X"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("ipx.ini: Transport=tcp cannot be used: the transport is udp or relay\n"), std::string::npos)
      << broken.err;
  EXPECT_NE(broken.err.find("The agent did not register \"X\": its engine cannot start, as the IPX settings named "
                            "above cannot be used"),
            std::string::npos)
      << broken.err;
}

// A stop during a registration still shows the id the agent gave, then ends the client.
TEST(ClientProgram, AnInterruptedRegistrationStillPrintsItsId) {
  ServerProcess server(2);
  ASSERT_TRUE(server.Start());
  const ClientRun run = RunClient({"--node", "1", "register", "advertise", "Printer"}, [&](pid_t pid) {
    if (server.WaitForLine("[SAP] Sending general query!")) ::kill(pid, SIGINT);
  });
  EXPECT_EQ(run.out, "result 0\n");
  EXPECT_EQ(run.signal, SIGINT) << run.err;
  EXPECT_NE(run.err.find("its id follows when it answers"), std::string::npos) << run.err;
}

TEST(ClientProgram, AStoppedAgentFailsEveryClientInsteadOfHangingThem) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(false));
  orsap_channel* channel = nullptr;
  ASSERT_EQ(orsap_open(&channel), ORSAP_OK);
  ASSERT_TRUE(server.Signal(SIGSTOP));
  // One client waits for the answer, the other for the clients' lock; both must give up.
  auto first = std::async(std::launch::async, [] { return RunClient({"advertise", "0"}); });
  auto second = std::async(std::launch::async, [] { return RunClient({"resolve", "Anything"}); });
  for (ClientRun run : {first.get(), second.get()}) {
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "orsap-client: The agent stopped answering: its process is stopped.\n");
  }
  EXPECT_EQ(orsap_advertise(channel, 0), ORSAP_E_STOPPED);
  EXPECT_EQ(orsap_advertise(channel, 0), ORSAP_E_GONE);  // the channel gave its request up
  orsap_close(channel);

  // Once continued, the agent serves a new client again.
  ASSERT_TRUE(server.Signal(SIGCONT));
  EXPECT_EQ(RunClient({"advertise", "0"}).code, 0);
}

TEST(ClientProgram, ATimeOutEndsTheWaitForAnAgentThatRunsButNeverAnswers) {
  ServerProcess server;  // its folders only: this process plays an agent that never dispatches
  kernel::SharedMemory block;
  ASSERT_TRUE(block.Create(channel::kBlockName, channel::kBlockSize));
  user::WindowEndpoint window;
  ASSERT_TRUE(window.Publish(channel::kServerTitle, [](std::uint32_t, std::uint32_t, std::int32_t) { return 1; }));
  const ClientRun run = RunClient({"--timeout", "1", "advertise", "0"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "orsap-client: The agent did not answer within the time allowed.\n");
  for (const char* bad : {"0", "-1", "soon", "4294968"}) {
    EXPECT_EQ(RunClient({"--timeout", bad, "advertise", "0"}).code, 2) << bad;
  }
}

// A child between fork and exec may call only async-signal-safe functions: had the helper set
// variables there, a fork while another thread held the environment's lock would leave the
// child waiting for that lock for ever.
TEST(ServerProcessHelper, StartsServersWhileAnotherThreadChangesTheEnvironment) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(false));
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    for (int i = 0; !stop; ++i) ::setenv("ORSAP_TEST_NOISE", std::to_string(i).c_str(), 1);
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(server.RunAnother(), std::optional<int>(255)) << i;
  stop = true;
  noise.join();
}

}  // namespace
