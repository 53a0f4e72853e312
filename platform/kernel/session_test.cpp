/*
 * Tests the session folder and the shared memory, mutexes and events named in it, largely between
 * real processes. A forked child opens the same name, does its part and reports through its exit
 * status, where 0 is success and other numbers tell which step failed; the parent collects it with
 * waitpid. Where a test must act while another process or thread is waiting, it first polls /proc
 * until that one sleeps in the expected system call, instead of trusting a delay. Children leave
 * with _exit, so the fixture's cleanup stays with the parent.
 */
#include "platform/kernel/session.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "platform/kernel/named_event.h"
#include "platform/kernel/named_mutex.h"
#include "platform/kernel/shared_memory.h"
#include "testing/test_folders.h"
#include "testing/wait.h"

namespace {

// Every test gets its own session folder.
class SessionTest : public ::testing::Test {
 protected:
  // Forked children inherit the environment, so they find the same session folder as the parent.
  kernel::testing::ScopedConfigFolders m_folders;
};

// True once the thread or process sleeps in the futex call: /proc names the call it blocks in.
bool BlockedInFutex(const std::string& procTask) {
  // procTask is /proc/<pid> or /proc/self/task/<tid>. The file starts with the call's number while
  // the task is blocked and with the word "running" otherwise, which does not parse as the futex
  // number; a file that cannot be opened leaves -1.
  std::ifstream in(procTask + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_futex;
}

// True once the process sleeps in the lock call.
bool BlockedInFlock(pid_t pid) {
  // Shared memory locks wait in flock while named mutexes wait in a futex, hence the two helpers.
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_flock;
}

TEST_F(SessionTest, FolderIsPrivateAndUnsafeFoldersAreRefused) {
  auto folder = kernel::SessionFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, (m_folders.RuntimeFolder() / "ormel").string());
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0755);
  // 0755 leaves 055 under the mask 077, so the folder is refused although it is the user's own;
  // the object path fails with it.
  EXPECT_FALSE(kernel::SessionFolder());
  EXPECT_FALSE(kernel::SessionObjectPath("shm", "x"));
  ::chmod(folder->c_str(), 0700);

  EXPECT_FALSE(kernel::SessionObjectPath("shm", ""));
  EXPECT_FALSE(kernel::SessionObjectPath("shm", "a/../b"));
  // The length is given because a plain literal would end at the NUL and pass as "a".
  EXPECT_FALSE(kernel::SessionObjectPath("shm", std::string_view("a\0b", 3)));
  // Works again once the mode is back, as the folder is checked anew on every call.
  EXPECT_TRUE(kernel::SessionObjectPath("shm", "ORMELSAPMemMapFileObject"));
}

TEST_F(SessionTest, SharedMemoryIsSharedBetweenProcessesAndPrivate) {
  kernel::SharedMemory block;
  // Open never makes the block: before Create the name is missing and this must fail.
  EXPECT_FALSE(block.Open("Block", 1024));
  ASSERT_TRUE(block.Create("Block", 1024));
  auto* bytes = static_cast<unsigned char*>(block.Data());
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(bytes[i], 0);

  const pid_t child = ::fork();
  if (child == 0) {
    // Opened by name instead of through the inherited mapping, so the bytes really travel through
    // the named object.
    kernel::SharedMemory other;
    if (!other.Open("Block", 1024)) ::_exit(1);
    // Twenty characters and the closing NUL, which the string comparison in the parent relies on.
    std::memcpy(other.Data(), "written by the child", 21);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(static_cast<const char*>(block.Data()), "written by the child");

  kernel::SharedMemory again;
  // Create on an existing name joins it and keeps its content, while opening it with a larger size
  // than its 1024 bytes is refused.
  ASSERT_TRUE(again.Create("Block", 1024));
  EXPECT_STREQ(static_cast<const char*>(again.Data()), "written by the child");
  EXPECT_FALSE(again.Open("Block", 4096));

  struct stat st {};
  ASSERT_EQ(::stat(kernel::SessionObjectPath("shm", "Block")->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SessionTest, SharedMemoryLockExcludesAnotherProcess) {
  kernel::SharedMemory block;
  ASSERT_TRUE(block.Create("Locked", 64));
  // Taken before the fork, so the child cannot get the lock first.
  ASSERT_TRUE(block.Lock());
  auto* counter = static_cast<std::atomic<int>*>(block.Data());
  const pid_t child = ::fork();
  if (child == 0) {
    // An own open is needed here: a flock belongs to the open file description, and one inherited
    // through fork would share the parent's lock.
    kernel::SharedMemory other;
    if (!other.Open("Locked", 64) || !other.Lock()) ::_exit(1);
    // The parent writes 1 before it lets go of the lock.
    ::_exit(static_cast<std::atomic<int>*>(other.Data())->load() == 1 ? 0 : 2);
  }
  // The counter is still 0 until the child is seen waiting. A child that got past the lock too
  // early would read that 0 and exit with 2.
  ASSERT_TRUE(testing_support::WaitFor([&] { return BlockedInFlock(child); }));
  counter->store(1);
  block.Unlock();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SessionTest, NamedMutexExcludesAndSurvivesADeadOwner) {
  kernel::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create("Clients"));
  // A process that dies holding the mutex does not keep it.
  const pid_t dying = ::fork();
  if (dying == 0) {
    // Exits with the mutex held; _exit runs no destructor that could unlock it.
    kernel::NamedMutex other;
    ::_exit(other.Create("Clients") && other.Lock() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(dying, &status, 0), dying);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The waitpid above makes sure the owner is dead by now, so getting the mutex shows that it was
  // recovered.
  ASSERT_TRUE(mutex.Lock());

  kernel::SharedMemory counter;
  ASSERT_TRUE(counter.Create("Counter", 64));
  const pid_t waiting = ::fork();
  if (waiting == 0) {
    kernel::NamedMutex other;
    kernel::SharedMemory shared;
    if (!other.Create("Clients") || !shared.Open("Counter", 64) || !other.Lock()) ::_exit(1);
    // Read while the mutex is held; the parent stores 1 before it unlocks, so any other value
    // means that the child was let in early.
    const int seen = static_cast<std::atomic<int>*>(shared.Data())->load();
    other.Unlock();
    ::_exit(seen == 1 ? 0 : 2);
  }
  ASSERT_TRUE(testing_support::WaitFor([&] { return BlockedInFutex("/proc/" + std::to_string(waiting)); }));
  static_cast<std::atomic<int>*>(counter.Data())->store(1);
  mutex.Unlock();
  ASSERT_EQ(::waitpid(waiting, &status, 0), waiting);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SessionTest, PulseReleasesTheWaitersOfThatMomentOnly) {
  kernel::NamedEvent event;
  ASSERT_TRUE(event.Create("Done"));
  // A timeout of 0 only asks for the state, and a new event is not signalled.
  EXPECT_EQ(event.Wait(0), kernel::WaitResult::TimedOut);

  // One waiter in another process, one in a thread of this one.
  const pid_t child = ::fork();
  if (child == 0) {
    kernel::NamedEvent other;
    if (!other.Open("Done")) ::_exit(1);
    ::_exit(other.Wait(60000) == kernel::WaitResult::Signalled ? 0 : 2);
  }
  // Stays 0 until the thread has started; the parent needs the id to find the thread under
  // /proc/self/task.
  std::atomic<pid_t> tid{0};
  std::atomic<int> released{0};
  std::thread waiter([&] {
    tid = static_cast<pid_t>(::gettid());
    if (event.Wait(60000) == kernel::WaitResult::Signalled) released = 1;
  });
  ASSERT_TRUE(testing_support::WaitFor([&] { return tid != 0; }));
  ASSERT_TRUE(testing_support::WaitFor([&] { return BlockedInFutex("/proc/" + std::to_string(child)); }));
  // A pulse leaves no signal behind, so both waiters must be asleep before it. One that came later
  // would sit out its 60 seconds and fail.
  ASSERT_TRUE(testing_support::WaitFor([&] { return BlockedInFutex("/proc/self/task/" + std::to_string(tid.load())); }));

  ASSERT_TRUE(event.Pulse());
  waiter.join();
  EXPECT_EQ(released, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // A late waiter finds the event not signalled.
  EXPECT_EQ(event.Wait(20), kernel::WaitResult::TimedOut);
}

TEST_F(SessionTest, SetStaysSignalledUntilReset) {
  kernel::NamedEvent event;
  ASSERT_TRUE(event.Create("Manual"));
  kernel::NamedEvent opened;
  ASSERT_TRUE(opened.Open("Manual"));
  ASSERT_TRUE(event.Set());
  // Two waits in a row succeed, so a wait does not use up the signal. Setting through one object
  // and resetting through the other shows that the state is shared by name.
  EXPECT_EQ(opened.Wait(0), kernel::WaitResult::Signalled);
  EXPECT_EQ(opened.Wait(kernel::kInfinite), kernel::WaitResult::Signalled);
  ASSERT_TRUE(opened.Reset());
  EXPECT_EQ(event.Wait(0), kernel::WaitResult::TimedOut);

  kernel::NamedEvent missing;
  EXPECT_FALSE(missing.Open("Missing"));
  // An event that was never opened reports Failed, which callers can tell from a timeout.
  EXPECT_EQ(missing.Wait(0), kernel::WaitResult::Failed);
}


// Another process of the user that cuts an object's file short kills neither side: the mapping
// stays usable, the cut bytes read as zeros and the file has its size again.
TEST_F(SessionTest, AFileCutShortUnderAMappingIsGrownBackInsteadOfKilling) {
  kernel::SharedMemory block;
  ASSERT_TRUE(block.Create("Shrunk", 1024));
  kernel::NamedEvent event;
  ASSERT_TRUE(event.Create("Shrunk"));
  // volatile makes each access a real one; otherwise the compiler could answer from the values
  // just stored and never touch the cut pages.
  auto* bytes = static_cast<volatile unsigned char*>(block.Data());
  bytes[0] = 1;
  bytes[1000] = 7;
  const std::string path = *kernel::SessionObjectPath("shm", "Shrunk");
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  // Touching a mapped page beyond the end of its file normally raises SIGBUS, so reaching the next
  // line already shows that the cut was repaired. The 7 stored before is lost and reads as 0.
  EXPECT_EQ(bytes[1000], 0);
  bytes[1000] = 9;
  EXPECT_EQ(bytes[1000], 9);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1024);

  // The same cut for an event, whose state must be usable again for both Set and Wait.
  ASSERT_EQ(::truncate(kernel::SessionObjectPath("event", "Shrunk")->c_str(), 0), 0);
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(0), kernel::WaitResult::Signalled);
}


// Without XDG_RUNTIME_DIR another user may make /tmp/ormel-<uid> first: the session then lives
// in a folder under the user's home, which nobody else can make. In a mount namespace with a
// /tmp of its own, so the machine's /tmp is never touched.
TEST_F(SessionTest, ATemporaryFolderMadeByAnotherUserGivesWayToOneUnderHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a /tmp of its own and a second user";
  const std::filesystem::path cache = m_folders.Root() / "cache";
  const pid_t child = ::fork();
  if (child == 0) {
    // The mounts are made private first, so that the new /tmp does not spread to the parent's
    // namespace. 77 means that the setting could not be built, which the parent turns into a skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      ::_exit(77);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string temporary = "/tmp/ormel-" + std::to_string(::geteuid());
    // Free: the temporary folder is made and used.
    if (kernel::SessionFolder().value_or("") != temporary || kernel::SessionFolderPath() != temporary) ::_exit(1);
    ::rmdir(temporary.c_str());
    // Made first by another user, open to nobody else: never used.
    if (::mkdir(temporary.c_str(), 0700) != 0 || ::chown(temporary.c_str(), 65534, 65534) != 0) ::_exit(77);
    // The folder has mode 0700 and fails on its owner alone, so the choice falls to the one under
    // XDG_CACHE_HOME.
    const auto folder = kernel::SessionFolder();
    // Only the start is compared, since the rest is the machine's host name.
    if (!folder || folder->rfind((cache / "ormel" / "session-").string(), 0) != 0) ::_exit(2);
    // SessionFolderPath makes nothing but must name the same folder that SessionFolder has just
    // made.
    if (kernel::SessionFolderPath() != *folder) ::_exit(3);
    struct stat st {};
    if (::stat(folder->c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) ::_exit(4);
    kernel::SharedMemory block;
    if (!block.Create("Block", 1024) || !std::filesystem::exists(*folder + "/shm.Block")) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
