// End to end: a real orsap-server (frame and engine) in one process, this test as the client in
// another, speaking the request channel directly.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "channel/names.h"
#include "engine/sap.h"
#include "platform/kernel/named_event.h"
#include "platform/kernel/shared_memory.h"
#include "platform/user/message.h"
#include "platform/user/window.h"
#include "testing/server_process.h"

namespace {

using testing_support::ServerProcess;

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class ChannelTest : public ::testing::Test {
 protected:
  void Connect() {
    m_pWindow = user::WindowLink::Find(channel::kServerTitle);
    ASSERT_TRUE(m_pWindow);
    ASSERT_TRUE(m_block.Open(channel::kBlockName, channel::kBlockSize));
    ASSERT_TRUE(m_event.Open(channel::kEventName));
    m_nMessage = user::RegisterWindowMessage(channel::kRequestMessageName);
    ASSERT_NE(m_nMessage, 0u);
  }
  SAPRequestBlock& Block() { return *static_cast<SAPRequestBlock*>(m_block.Data()); }
  unsigned char* Bytes() { return static_cast<unsigned char*>(m_block.Data()); }
  void SetEntry(const char* name, std::uint8_t addressByte) {
    std::memset(&Block().server, 0, sizeof Block().server);
    PutBE16(Block().server.serviceType, kSapServiceType);
    std::strncpy(Block().server.name, name, kSapNameSize - 1);
    std::memset(&Block().server.address, addressByte, sizeof(IPXAddress));
    PutBE16(Block().server.hops, 1);
  }
  std::int32_t Request(std::uint32_t code, std::int32_t value) {
    auto result = m_pWindow->Send(m_nMessage, code, value);
    EXPECT_TRUE(result);
    return result.value_or(-999);
  }
  // The event's shared word: it changes with every pulse.
  std::uint32_t EventWord() {
    std::uint32_t word = 0;
    std::ifstream((m_server.SessionFolder() / ("event." + std::string(channel::kEventName))).string(), std::ios::binary)
        .read(reinterpret_cast<char*>(&word), sizeof word);
    return word;
  }

  ServerProcess m_server;
  std::unique_ptr<user::WindowLink> m_pWindow;
  kernel::SharedMemory m_block;
  kernel::NamedEvent m_event;
  std::uint32_t m_nMessage = 0;
};

TEST_F(ChannelTest, RequestTableAndFlags) {
  ASSERT_TRUE(m_server.Start());
  Connect();
  // Bytes the server never writes carry a pattern throughout.
  std::memset(Bytes() + 70, 0x5A, channel::kBlockSize - 70);
  Bytes()[4] = 0xA4;
  Bytes()[5] = 0xA5;
  m_server.NewLines();

  // Refused by their flags: answered, pulsed, no engine operation.
  const std::uint32_t before = EventWord();
  EXPECT_EQ(Request(channel::kRequestAdvertise, 0), 1);
  EXPECT_EQ(Request(channel::kRequestQueryAddr, 0), 1);
  EXPECT_NE(EventWord(), before);
  for (std::uint32_t code : {4u, 5u, 77u, 0xFFFFFFFFu}) EXPECT_EQ(Request(code, -5), 1) << code;
  EXPECT_TRUE(m_server.NewLines().empty());

  // Another kind is passed on, counts, writes -1 and sets neither flag.
  SetEntry("Other", 0);
  Block().result = 12345;
  EXPECT_EQ(Request(channel::kRequestRegister, 2), 1);
  EXPECT_EQ(Block().result, -1);
  EXPECT_TRUE(Contains(m_server.NewLines(), "[SAP] Register QueryAddr:Other"));
  EXPECT_EQ(Request(channel::kRequestAdvertise, 0), 1);
  EXPECT_EQ(Request(channel::kRequestQueryAddr, 0), 1);
  auto lines = m_server.NewLines();
  EXPECT_FALSE(AnyStartsWith(lines, "[SAP] Advertise:"));
  EXPECT_FALSE(AnyStartsWith(lines, "[SAP] Sending nearest query!"));

  // An Advertise registration sets the advertise flag; code 1 then reaches the engine.
  SetEntry("Service", 0x11);
  Block().result = 12345;
  EXPECT_EQ(Request(channel::kRequestRegister, 1), 1);
  const std::int32_t id = Block().result;
  EXPECT_GE(id, 0);
  EXPECT_TRUE(Contains(m_server.NewLines(), "[SAP] Advertise:Service"));
  EXPECT_EQ(Request(channel::kRequestAdvertise, id), 1);
  EXPECT_TRUE(Contains(m_server.NewLines(), "[SAP] Advertise:Service"));

  // A failed second registration of the name leaves the result alone and the flag set.
  Block().result = 12345;
  EXPECT_EQ(Request(channel::kRequestRegister, 1), 1);
  EXPECT_EQ(Block().result, 12345);
  EXPECT_EQ(Request(channel::kRequestAdvertise, id), 1);
  EXPECT_TRUE(Contains(m_server.NewLines(), "[SAP] Advertise:Service"));

  // A resolver registration resolves from InQ and sets the query flag.
  SetEntry("Service", 0);
  EXPECT_EQ(Request(channel::kRequestRegister, 3), 1);
  EXPECT_EQ(Block().result, 0);
  IPXAddress expected;
  std::memset(&expected, 0x11, sizeof expected);
  EXPECT_EQ(std::memcmp(&Block().server.address, &expected, sizeof expected), 0);
  EXPECT_TRUE(Contains(m_server.NewLines(), "[SAP] Address found for Service"));

  // A name nobody holds leaves bytes 56 to 67 as the client wrote them.
  SetEntry("Nobody", 0x77);
  EXPECT_EQ(Request(channel::kRequestQueryAddr, 0), 1);
  for (std::size_t i = 56; i < 68; ++i) EXPECT_EQ(Bytes()[i], 0x77) << i;
  lines = m_server.NewLines();
  EXPECT_TRUE(Contains(lines, "[SAP] Sending nearest query!"));
  EXPECT_TRUE(Contains(lines, "[SAP] Sending specific query!"));

  EXPECT_EQ(Bytes()[4], 0xA4);
  EXPECT_EQ(Bytes()[5], 0xA5);
  for (std::size_t i = 70; i < channel::kBlockSize; ++i) ASSERT_EQ(Bytes()[i], 0x5A) << i;

  // Deregister reaches the engine, is answered, and then the program closes.
  EXPECT_EQ(Request(channel::kRequestDeregister, id), 1);
  EXPECT_EQ(m_server.WaitForExit(), std::optional<int>(0));
  EXPECT_TRUE(Contains(m_server.Log(), "[SAP] Deregistered:" + std::to_string(id)));
}

TEST_F(ChannelTest, NamesAreReadWithinTheirFortyEightBytes) {
  ASSERT_TRUE(m_server.Start());
  Connect();
  // A name that fills its field, with no NUL before the address that follows it.
  SetEntry("", 0x7E);
  std::memset(Block().server.name, 'x', kSapNameSize);
  EXPECT_EQ(Request(channel::kRequestRegister, 3), 1);
  EXPECT_TRUE(m_server.WaitForLine("[SAP] Register QueryAddr:" + std::string(kSapNameSize, 'x')));

  // A client that keeps rewriting the name while requests read it.
  std::atomic<bool> stop{false};
  std::thread scribbler([&] {
    std::uint8_t value = 1;
    while (!stop) {
      for (std::size_t i = 0; i < kSapNameSize; ++i)
        std::atomic_ref<char>(Block().server.name[i]).store(static_cast<char>(value | 1), std::memory_order_relaxed);
      value = static_cast<std::uint8_t>(value + 2);
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Request(channel::kRequestQueryAddr, 0), 1);
  stop = true;
  scribbler.join();
  EXPECT_EQ(Request(channel::kRequestDeregister, 0), 1);
  EXPECT_EQ(m_server.WaitForExit(), std::optional<int>(0));
}

TEST_F(ChannelTest, DeregisterWithoutRegisterStillCloses) {
  ASSERT_TRUE(m_server.Start());
  Connect();
  EXPECT_EQ(Request(channel::kRequestDeregister, 0), 1);
  EXPECT_EQ(m_server.WaitForExit(), std::optional<int>(0));
  EXPECT_FALSE(AnyStartsWith(m_server.Log(), "[SAP] Deregistered:"));
  EXPECT_FALSE(user::FindWindow(channel::kServerTitle));
}

TEST_F(ChannelTest, DeregisterAfterAResolverRegistrationReachesTheEngine) {
  ASSERT_TRUE(m_server.Start());
  Connect();
  SetEntry("Nobody", 0);
  EXPECT_EQ(Request(channel::kRequestRegister, 3), 1);
  EXPECT_EQ(Request(channel::kRequestDeregister, 5), 1);
  EXPECT_EQ(m_server.WaitForExit(), std::optional<int>(0));
  EXPECT_TRUE(Contains(m_server.Log(), "[SAP] Deregistered:5"));
}

TEST_F(ChannelTest, PulseReleasesAWaiterButNotALateOne) {
  ASSERT_TRUE(m_server.Start());
  Connect();
  std::atomic<pid_t> tid{0};
  std::atomic<int> outcome{-1};
  std::thread waiter([&] {
    tid = static_cast<pid_t>(::gettid());
    outcome = static_cast<int>(m_event.Wait(60000));
  });
  ASSERT_TRUE(testing_support::WaitFor([&] {
    if (tid == 0) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_futex;
  }));
  EXPECT_EQ(Request(9, 0), 1);
  waiter.join();
  EXPECT_EQ(outcome, static_cast<int>(kernel::WaitResult::Signalled));
  EXPECT_EQ(m_event.Wait(20), kernel::WaitResult::TimedOut);
}

TEST_F(ChannelTest, WithoutABlockEveryRequestGetsZeroAndNoPulse) {
  // A folder where the block would be keeps the server from mapping it.
  std::filesystem::create_directories(m_server.SessionFolder() / ("shm." + std::string(channel::kBlockName)));
  std::filesystem::permissions(m_server.SessionFolder(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(m_server.Start());
  m_pWindow = user::WindowLink::Find(channel::kServerTitle);
  ASSERT_TRUE(m_pWindow);
  ASSERT_TRUE(m_event.Open(channel::kEventName));
  m_nMessage = user::RegisterWindowMessage(channel::kRequestMessageName);
  const std::uint32_t before = EventWord();
  for (std::uint32_t code : {0u, 1u, 3u, 4u, 2u}) EXPECT_EQ(Request(code, 1), 0) << code;
  EXPECT_EQ(EventWord(), before);
  EXPECT_TRUE(m_server.NewLines().empty());
  EXPECT_TRUE(user::FindWindow(channel::kServerTitle));  // not even Deregister closes it
}

TEST_F(ChannelTest, SecondInstanceEndsAtOnceWith255) {
  ASSERT_TRUE(m_server.Start());
  EXPECT_EQ(m_server.RunAnother(), std::optional<int>(255));
  Connect();
  EXPECT_EQ(Request(4, 0), 1);
}

TEST_F(ChannelTest, MisbehavingClientsLeaveTheServerServing) {
  ASSERT_TRUE(m_server.Start(false));
  Connect();
  // A client that dies in the middle of its request, one that floods the window with garbage
  // codes and values, and one that floods with sends it never waits for.
  const pid_t child = ::fork();
  if (child == 0) {
    auto link = user::WindowLink::Find(channel::kServerTitle);
    if (!link) ::_exit(1);
    std::uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Garbage codes and values; never code 2, which would close the program.
      std::uint32_t code = seed >> 8;
      if (code == channel::kRequestDeregister) code = 4;
      link->Post(m_nMessage, code, static_cast<std::int32_t>(seed));
    }
    link->Post(m_nMessage, channel::kRequestRegister, 3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  SetEntry("Still here", 0);
  EXPECT_EQ(Request(channel::kRequestRegister, 1), 1);
  EXPECT_GE(Block().result, 0);
  EXPECT_EQ(Request(channel::kRequestDeregister, Block().result), 1);
  EXPECT_EQ(m_server.WaitForExit(), std::optional<int>(0));
}

// An agent that cannot publish its window would run unreachable, and a second agent would
// start beside it: whatever stands in the session folder's place, it ends at once and says so.
TEST(SessionFolder, AnUnusableFolderEndsTheAgentAtOnceWithASentence) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
  } cases[] = {
      {"a file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; }},
      {"a link to a folder",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p.string() + "-real");
         std::filesystem::permissions(p.string() + "-real", std::filesystem::perms::owner_all);
         std::filesystem::create_directory_symlink(p.string() + "-real", p);
       }},
      {"a folder open to others",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::others_all);
       }},
  };
  for (const auto& c : cases) {
    ServerProcess server;
    c.plant(server.SessionFolder());
    EXPECT_FALSE(server.Start()) << c.what;
    EXPECT_EQ(server.WaitForExit(), std::optional<int>(1)) << c.what;
    const auto& lines = server.Log();
    EXPECT_TRUE(AnyStartsWith(lines, "orsap-server: the session folder " + server.SessionFolder().string() +
                                         " cannot be used"))
        << c.what;
  }
}

// A session folder deleted under a running agent took the window's names with it, and a second
// agent then started beside the first unnoticed.
TEST(SessionFolder, ARunningAgentPublishesAgainWhenItsFolderIsDeleted) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  // Moved away and then deleted, as a cleaner of temporary folders would take it.
  const std::filesystem::path gone = server.SessionFolder().string() + ".gone";
  std::filesystem::rename(server.SessionFolder(), gone);
  std::filesystem::remove_all(gone);
  EXPECT_TRUE(testing_support::WaitFor([] { return user::FindWindow(channel::kServerTitle); }));
  EXPECT_EQ(server.RunAnother(), std::optional<int>(255));
}

}  // namespace
