// The Win32 backends against the system's own calls: what one side makes through a backend, the
// other side finds with the plain API by the same exact name.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/kernel/named_event.h"
#include "platform/kernel/named_mutex.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/save_file.h"
#include "platform/kernel/shared_memory.h"
#include "platform/kernel/tick.h"
#include "platform/user/message.h"
#include "platform/user/window.h"

#include <windows.h>

// The backends' operations bear the system's names; its macros would rename the calls.
#undef FindWindow
#undef GetPrivateProfileInt
#undef GetPrivateProfileString
#undef RegisterWindowMessage

namespace {

// A name of this process alone, so that runs side by side never meet.
std::string UniqueName(const char* stem) { return std::string(stem) + "." + std::to_string(::GetCurrentProcessId()); }

TEST(Win32Kernel, SharedMemoryIsTheNamedMappingOfThatExactName) {
  const std::string name = UniqueName("OrsapTestMapping");
  kernel::SharedMemory memory;
  ASSERT_TRUE(memory.Create(name, 1024));
  // Six bytes are the five letters and the closing zero, which the string comparison through the
  // other view needs to find its end.
  std::memcpy(memory.Data(), "block", 6);
  HANDLE h = ::OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  const void* view = ::MapViewOfFile(h, FILE_MAP_READ, 0, 0, 1024);
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(static_cast<const char*>(view), "block");
  ::UnmapViewOfFile(view);
  ::CloseHandle(h);

  // Open must not create what it does not find: a name nobody has made has to fail.
  kernel::SharedMemory missing;
  EXPECT_FALSE(missing.Open(UniqueName("OrsapTestNoSuchMapping"), 1024));
}

TEST(Win32Kernel, PulseReleasesAWaiterOfTheSystemEventAndLeavesItUnsignalled) {
  const std::string name = UniqueName("OrsapTestEvent");
  kernel::NamedEvent event;
  ASSERT_TRUE(event.Create(name));
  HANDLE h = ::OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  std::atomic<bool> bWaiting{false};
  // WAIT_FAILED stands for "the wait has not returned yet". A release or a timeout both overwrite
  // it, and either one ends the pulsing loop.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    // Set just before the wait, so it shows only that the thread runs, not that it is already
    // waiting. A single pulse could fall into that gap and be lost.
    bWaiting = true;
    result = ::WaitForSingleObject(h, 60000);
  });
  while (!bWaiting) std::this_thread::yield();
  // A pulse releases only threads already waiting: pulse until the waiter has been released.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (result == WAIT_FAILED && std::chrono::steady_clock::now() < giveUp) {
    ASSERT_TRUE(event.Pulse());
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  // A zero timeout only looks at the state. Had the pulse left the event set, this would give
  // WAIT_OBJECT_0; the backend's own wait must agree.
  EXPECT_EQ(::WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(event.Wait(0), kernel::WaitResult::TimedOut);
  ::CloseHandle(h);
}

TEST(Win32Kernel, TickCountFollowsTheSystemsAndProfilesLiveInTheWindowsDirectory) {
  const std::uint32_t ours = kernel::GetTickCount();
  const auto system = static_cast<std::uint32_t>(::GetTickCount64());
  // The system's count is read second, so it is the later one. Unsigned subtraction stays right
  // when the 32-bit count wraps between the reads: 0x10 - 0xFFFFFFF0 is 32.
  EXPECT_LT(system - ours, 1000u);

  const std::string file = UniqueName("orsaptest") + ".ini";
  // A bare file name, without a folder, makes the system put the file in the Windows directory;
  // the backend has to look for it there too.
  ASSERT_TRUE(::WritePrivateProfileStringA("CLIENT", "QUERYTIMEOUT", "3", file.c_str()));
  // Section and key are found whatever their case. The default 7 differs from the stored 3, so
  // falling back to it would show.
  EXPECT_EQ(kernel::GetPrivateProfileInt("client", "querytimeout", 7, file), 3);
  EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "MISSING", 7, file), 7);
  EXPECT_EQ(kernel::GetPrivateProfileString("CLIENT", "QUERYTIMEOUT", file).value_or(""), "3");
  EXPECT_FALSE(kernel::GetPrivateProfileString("CLIENT", "MISSING", file).has_value());
  const kernel::ProfileText text = kernel::ReadProfileFile(file);
  EXPECT_TRUE(text.bPresent);
  EXPECT_EQ(kernel::FindProfileString(text, "CLIENT", "QUERYTIMEOUT").value_or(""), "3");
  char folder[MAX_PATH] = {};
  ::GetWindowsDirectoryA(folder, sizeof folder);
  EXPECT_EQ(kernel::ResolveProfilePath(file), std::string(folder) + "\\" + file);
  ::DeleteFileA(kernel::ResolveProfilePath(file).c_str());
}

TEST(Win32Kernel, ANamedMutexIsHeldByOneThreadAtATime) {
  const std::string name = UniqueName("OrsapTestMutex");
  kernel::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(name));
  ASSERT_TRUE(mutex.Lock());
  kernel::NamedMutex::LockResult other = kernel::NamedMutex::LockResult::Failed;
  // The second holder must be another thread, since Windows lets the owning thread take its mutex
  // again. Joining at once also makes the plain variable `other` safe to read afterwards.
  std::thread([&] {
    kernel::NamedMutex same;
    ASSERT_TRUE(same.Create(name));
    other = same.LockFor(0);
  }).join();
  EXPECT_EQ(other, kernel::NamedMutex::LockResult::TimedOut);
  mutex.Unlock();
  std::thread([&] {
    kernel::NamedMutex same;
    ASSERT_TRUE(same.Create(name));
    other = same.LockFor(60000);
    // A thread that ended while still holding the mutex would leave it abandoned, so it is
    // released first.
    same.Unlock();
  }).join();
  EXPECT_EQ(other, kernel::NamedMutex::LockResult::Locked);
}

// Binary mode keeps "\r\n" as two bytes, which the comparisons below count on. A file that cannot
// be opened gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Win32Kernel, ASaveReplacesTheFileWholeAndALockedFileIsLeftAsItWas) {
  char folder[MAX_PATH] = {};
  ::GetTempPathA(sizeof folder, folder);
  const std::string path = std::string(folder) + UniqueName("orsap-save") + ".log";
  std::ofstream(path, std::ios::binary) << "old text";
  {
    kernel::SaveFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Write("line 1\r\n"));
    // Until Commit, readers of the path still see the former contents.
    EXPECT_EQ(ReadWhole(path), "old text");
    ASSERT_TRUE(file.Write(std::string(100000, 'x')));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadWhole(path), "line 1\r\n" + std::string(100000, 'x'));
  {
    kernel::SaveFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Write("never"));
  }
  EXPECT_EQ(ReadWhole(path).substr(0, 8), "line 1\r\n");

  // Shares reading and writing but not deletion, so anyone asking for delete access to the file
  // meets a sharing violation while this handle is open.
  HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  // The zeroed OVERLAPPED starts the range at offset 0, and MAXDWORD in both halves of the length
  // carries it past any end the file can have.
  ASSERT_TRUE(::LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
  std::thread([&] {
    kernel::SaveFile file;
    const kernel::Result<void> opened = file.Open(path);
    // The refusal has to come from Open itself, before anything is written, and carry the system's
    // error number.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().number, static_cast<int>(ERROR_SHARING_VIOLATION));
  }).join();
  ::UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(held);
  // Read only after the lock is gone, because the exclusive lock would also keep this second
  // handle from reading.
  EXPECT_EQ(ReadWhole(path).substr(0, 8), "line 1\r\n");
  ::DeleteFileA(path.c_str());
}

TEST(Win32User, RegisteredMessagesAreTheSystemsAndWindowsAnswerSentMessages) {
  const std::uint32_t nMessage = user::RegisterWindowMessage("WMU_ORSAP_TEST_MSG");
  // The system compares registered message names without regard to case, so the lower-case
  // spelling must yield the same number.
  EXPECT_EQ(nMessage, ::RegisterWindowMessageA("wmu_orsap_test_msg"));
  EXPECT_EQ(user::RegisterWindowMessage(""), 0u);

  const std::string title = UniqueName("Orsap test window");
  std::atomic<bool> bPublished{false};
  std::atomic<bool> bAnswered{false};
  std::atomic<bool> bStop{false};
  std::atomic<DWORD> handlerThread{0};
  // The endpoint lives and dies on this thread, because a window's messages are handled by the
  // thread that made it.
  std::thread window([&] {
    user::WindowEndpoint endpoint;
    bPublished = endpoint.Publish(title, [&](std::uint32_t n, std::uint32_t w, std::int32_t l) -> std::int32_t {
      handlerThread = ::GetCurrentThreadId();
      // The answer holds both parameters in separate digits: 3 and 7 give 307. Any other message
      // gets -1.
      return n == nMessage ? static_cast<std::int32_t>(w) * 100 + l : -1;
    });
    // Set whether or not Publish succeeded, so the spinning test thread goes on in both cases and
    // then reads bPublished.
    bAnswered = true;
    while (!bStop) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      // The wait before this ends after 50 ms at the latest, so bStop is noticed even when no
      // message comes.
      endpoint.Dispatch();
    }
  });
  while (!bAnswered) std::this_thread::yield();
  if (!bPublished) {
    // FAIL returns from the test, and destroying a thread that is still joinable would terminate
    // the program; it is stopped and joined first.
    bStop = true;
    window.join();
    FAIL() << "no window could be made";
  }
  EXPECT_TRUE(user::FindWindow(title));
  EXPECT_NE(::FindWindowA(nullptr, title.c_str()), nullptr);
  auto link = user::WindowLink::Find(title);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Send(nMessage, 3, 7), std::optional<std::int32_t>(307));
  // Though sender and window share a process, the handler must run on the window's thread, not on
  // the caller's.
  EXPECT_NE(handlerThread.load(), ::GetCurrentThreadId());
  EXPECT_EQ(link->OwnerProcess(), static_cast<std::int32_t>(::GetCurrentProcessId()));
  EXPECT_EQ(link->Peer(), user::PeerState::Running);
  // The plain call reaches the same handler.
  EXPECT_EQ(::SendMessageA(::FindWindowA(nullptr, title.c_str()), nMessage, 2, 1), 201);
  bStop = true;
  // Once joined, the endpoint has been destroyed with its thread's function, so the title must no
  // longer be found by either lookup.
  window.join();
  EXPECT_FALSE(user::FindWindow(title));
  EXPECT_FALSE(user::WindowLink::Find(title));
}

}  // namespace
