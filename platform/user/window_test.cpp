#include "platform/user/window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel/session.h"
#include "platform/user/message.h"
#include "testing/test_folders.h"

namespace {

class UserTest : public ::testing::Test {
 protected:
  void TearDown() override { StopWindow(); }

  // Runs a window on a thread of its own, as a window thread would: wait, then dispatch.
  void StartWindow(const std::string& title, user::MessageHandler handler) {
    ASSERT_TRUE(m_endpoint.Publish(title, std::move(handler)));
    m_thread = std::thread([this] {
      while (!m_bStop) {
        pollfd p{m_endpoint.Descriptor(), POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) m_endpoint.Dispatch();
      }
    });
  }
  void StopWindow() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    m_endpoint.Close();
  }

  kernel::testing::ScopedConfigFolders m_folders;
  const std::filesystem::path m_dir = m_folders.RuntimeFolder();
  user::WindowEndpoint m_endpoint;
  std::thread m_thread;
  std::atomic<bool> m_bStop{false};
};

TEST_F(UserTest, RegisteredNumbersAgreeAcrossProcessesAndIgnoreCase) {
  const std::uint32_t request = user::RegisterWindowMessage("WMU_ORMEL_SAP_SERVER_MSG");
  ASSERT_GE(request, user::kFirstRegisteredMessage);
  ASSERT_LE(request, user::kLastRegisteredMessage);
  EXPECT_EQ(user::RegisterWindowMessage("wmu_ormel_sap_server_msg"), request);
  const std::uint32_t other = user::RegisterWindowMessage("Another message");
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, request);

  const pid_t child = ::fork();
  if (child == 0) {
    const bool same = user::RegisterWindowMessage("Wmu_Ormel_Sap_Server_Msg") == request &&
                      user::RegisterWindowMessage("Another message") == other &&
                      user::RegisterWindowMessage("A third") != other;
    ::_exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  for (const char* bad : {"", "two\nlines"}) EXPECT_EQ(user::RegisterWindowMessage(bad), 0u) << bad;
  EXPECT_EQ(user::RegisterWindowMessage(std::string(256, 'x')), 0u);
}

TEST_F(UserTest, SendAndPostAreHandledOnTheWindowThread) {
  std::atomic<std::thread::id> handlerThread{};
  std::atomic<int> posted{0};
  std::atomic<int> calls{0};
  StartWindow("Some Window", [&](std::uint32_t msg, std::uint32_t w, std::int32_t l) -> std::int32_t {
    handlerThread = std::this_thread::get_id();
    ++calls;
    if (w == 99) posted = l;
    return static_cast<std::int32_t>(msg - user::kFirstRegisteredMessage) * 1000 + static_cast<std::int32_t>(w) + l;
  });

  EXPECT_FALSE(user::FindWindow("Some"));
  EXPECT_FALSE(user::FindWindow("Some Window "));
  auto link = user::WindowLink::Find("Some Window");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Send(0xC001, 2, -3), std::optional<std::int32_t>(1000 + 2 - 3));
  EXPECT_EQ(handlerThread.load(), m_thread.get_id());

  // Messages outside the registered range never reach the handler.
  const int before = calls;
  EXPECT_EQ(link->Send(16, 0, 0), std::optional<std::int32_t>(0));
  EXPECT_EQ(link->Send(0x10000, 0, 0), std::optional<std::int32_t>(0));
  EXPECT_EQ(calls, before);

  ASSERT_TRUE(link->Post(0xC000, 99, 42));
  // A send after the post is answered after the post was handled.
  EXPECT_TRUE(link->Send(0xC000, 0, 0));
  EXPECT_EQ(posted, 42);
}

TEST_F(UserTest, StaleWindowOfAKilledProcessIsNeitherFoundNorInTheWay) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    user::WindowEndpoint endpoint;
    const char ok = endpoint.Publish("Stale Window", [](std::uint32_t, std::uint32_t, std::int32_t) { return 1; }) ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_TRUE(user::FindWindow("Stale Window"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  EXPECT_FALSE(user::FindWindow("Stale Window"));
  std::size_t leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*kernel::SessionFolder()))
    leftovers += entry.path().filename().string().starts_with("window.");
  EXPECT_EQ(leftovers, 0u);

  StartWindow("Stale Window", [](std::uint32_t, std::uint32_t, std::int32_t) { return 7; });
  auto link = user::WindowLink::Find("Stale Window");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Send(0xC000, 0, 0), std::optional<std::int32_t>(7));
}

TEST_F(UserTest, MisbehavingSendersLeaveTheWindowServing) {
  std::atomic<int> calls{0};
  StartWindow("Busy Window", [&](std::uint32_t, std::uint32_t, std::int32_t) { return ++calls; });
  const std::string path = [] {
    for (const auto& entry : std::filesystem::directory_iterator(*kernel::SessionFolder()))
      if (entry.path().extension() == ".sock") return entry.path().string();
    return std::string();
  }();
  ASSERT_FALSE(path.empty());
  auto rawConnect = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  };

  // A malformed record ends that sender's connection only.
  const int garbage = rawConnect();
  ASSERT_EQ(::send(garbage, "xyz", 3, MSG_NOSIGNAL), 3);
  char answer[4];
  EXPECT_LE(::recv(garbage, answer, sizeof answer, 0), 0);
  ::close(garbage);

  // A sender that floods and dies without reading its answers.
  const int flood = rawConnect();
  const std::uint32_t record[4] = {1, 0xC000, 0, 0};
  for (int i = 0; i < 2000; ++i)
    if (::send(flood, record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof record) break;
  ::close(flood);

  auto link = user::WindowLink::Find("Busy Window");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Send(0xC000, 0, 0));
}

// A window holds a bounded number of connections; a caller beyond them is served at once,
// while every held one is idle, and the held ones are still served afterwards.
TEST_F(UserTest, IdleCallersNeverKeepANewCallerWaiting) {
  StartWindow("Crowded Window", [](std::uint32_t, std::uint32_t, std::int32_t) { return 7; });
  std::vector<std::unique_ptr<user::WindowLink>> held;
  for (int i = 0; i < 100; ++i) {
    held.push_back(user::WindowLink::Find("Crowded Window"));
    ASSERT_TRUE(held.back());
    ASSERT_EQ(held.back()->Send(0xC000, 0, 0), std::optional<std::int32_t>(7)) << i;
  }
  auto late = user::WindowLink::Find("Crowded Window");
  ASSERT_TRUE(late);
  auto answer = std::async(std::launch::async, [&] { return late->Send(0xC000, 0, 0); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::optional<std::int32_t>(7));
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->Send(0xC000, 0, 0), std::optional<std::int32_t>(7)) << i;
    EXPECT_TRUE(held[i]->Post(0xC000, 0, 0)) << i;
  }
}

TEST_F(UserTest, SenderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::atomic<int> calls{0};
  StartWindow("Private Window", [&](std::uint32_t, std::uint32_t, std::int32_t) { return ++calls; });
  const std::string folder = *kernel::SessionFolder();
  std::string path;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".sock") path = entry.path().string();
  // Open the way through the file modes so that only the credential check stands.
  ::chmod(m_dir.c_str(), 0711);
  ::chmod(folder.c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(0);
    const std::uint32_t record[4] = {1, 0xC000, 0, 0};
    std::int32_t result = 0;
    if (::send(fd, record, sizeof record, MSG_NOSIGNAL) != sizeof record) ::_exit(0);
    ::_exit(::recv(fd, &result, sizeof result, 0) == sizeof result ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(calls, 0);
}

// A handler that runs a nested loop (a modal dialog) while another client sends: the nested
// loop serves that client, and the descriptor stays quiet for the message being handled, so
// the nested loop never spins on it.
TEST_F(UserTest, NestedDispatchServesOtherClientsAndNeverSpins) {
  static constexpr std::uint32_t kOuter = 0xC200;
  static constexpr std::uint32_t kInner = 0xC201;
  std::atomic<bool> bInnerServed{false};
  bool bQuietAfterwards = false;
  ASSERT_TRUE(m_endpoint.Publish("Nested Window", [&](std::uint32_t nMessage, std::uint32_t, std::int32_t) {
    if (nMessage == kInner) {
      bInnerServed = true;
      return 2;
    }
    std::thread other([] {
      auto link = user::WindowLink::Find("Nested Window");
      if (link) link->Send(kInner, 0, 0);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!bInnerServed && std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_endpoint.Descriptor(), POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) m_endpoint.Dispatch();
    }
    other.join();
    // Once the other client's hang-up is handled, nothing is left to wake for while this
    // message is still being handled.
    for (int i = 0; i < 100; ++i) {
      pollfd p{m_endpoint.Descriptor(), POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) {
        bQuietAfterwards = true;
        break;
      }
      m_endpoint.Dispatch();
    }
    return 1;
  }));
  std::atomic<int> result{-1};
  std::thread sender([&] {
    auto link = user::WindowLink::Find("Nested Window");
    result = link ? link->Send(kOuter, 0, 0).value_or(-2) : -3;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (result == -1 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{m_endpoint.Descriptor(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) m_endpoint.Dispatch();
  }
  sender.join();
  EXPECT_TRUE(bInnerServed);
  EXPECT_TRUE(bQuietAfterwards);
  EXPECT_EQ(result, 1);
}

// A handler may close and destroy its own endpoint (a window destroyed by its message); the
// dispatch then touches nothing of it. AddressSanitizer sees the fault this guards against.
TEST_F(UserTest, HandlerMayDestroyItsEndpoint) {
  constexpr std::uint32_t kMessage = 0xC202;
  auto pEndpoint = std::make_unique<user::WindowEndpoint>();
  ASSERT_TRUE(pEndpoint->Publish("Doomed Window", [&](std::uint32_t, std::uint32_t, std::int32_t) {
    pEndpoint.reset();
    return 1;
  }));
  const int fd = pEndpoint->Descriptor();
  std::atomic<bool> bDone{false};
  std::optional<std::int32_t> result;
  std::thread sender([&] {
    auto link = user::WindowLink::Find("Doomed Window");
    if (link) result = link->Send(kMessage, 0, 0);
    bDone = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pEndpoint && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) pEndpoint->Dispatch();
  }
  sender.join();
  EXPECT_FALSE(pEndpoint);
  EXPECT_FALSE(result);  // the window went before it answered
  EXPECT_FALSE(user::FindWindow("Doomed Window"));
}

}  // namespace
