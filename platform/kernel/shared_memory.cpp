#include "platform/kernel/shared_memory.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/kernel/session.h"

namespace kernel {

namespace {

// The mappings of this process, for the bus-error handler: another process of the user may cut
// an object's file short, and a touch of the mapping past the new end raises SIGBUS. A slot is
// claimed by bUsed; its range is visible to the handler from the store of nBegin on.
struct GuardedMapping {
  std::atomic<bool> bUsed{false};
  std::atomic<std::uintptr_t> nBegin{0};
  std::atomic<std::size_t> nSize{0};
  std::atomic<int> fd{-1};
};
constexpr std::size_t kGuardedMappings = 4096;
GuardedMapping g_mappings[kGuardedMappings];
struct sigaction g_previousBusError {};
std::once_flag g_busErrorHandler;

// Async-signal-safe: only atomics, ftruncate and mmap.
void OnBusError(int signo, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedMapping& mapping : g_mappings) {
    const std::uintptr_t begin = mapping.nBegin.load(std::memory_order_acquire);
    const std::size_t size = mapping.nSize.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address - begin >= size) continue;
    // The file grows back to the object's size, and the touch is made again: the bytes that
    // were cut read as zeros, and every process that maps the object sees the same again.
    const int fd = mapping.fd.load(std::memory_order_acquire);
    if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0) return;
    // Failing that, this process goes on with zeros of its own in place of the object.
    if (::mmap(reinterpret_cast<void*>(begin), size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED | MAP_ANONYMOUS,
               -1, 0) != MAP_FAILED) {
      return;
    }
  }
  // Not a mapping of ours: the handler that was there before, or the default, which ends the
  // process when the touch is made again.
  if ((g_previousBusError.sa_flags & SA_SIGINFO) != 0 && g_previousBusError.sa_sigaction) {
    g_previousBusError.sa_sigaction(signo, info, context);
  } else if (g_previousBusError.sa_handler != SIG_DFL && g_previousBusError.sa_handler != SIG_IGN) {
    g_previousBusError.sa_handler(signo);
  } else {
    ::signal(SIGBUS, SIG_DFL);
  }
}

void InstallBusErrorHandler() {
  std::call_once(g_busErrorHandler, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previousBusError);
  });
}

// The slot that now guards the mapping; none (kGuardedMappings) when every slot is taken.
std::size_t GuardMapping(void* data, std::size_t size, int fd) {
  InstallBusErrorHandler();
  for (std::size_t i = 0; i < kGuardedMappings; ++i) {
    GuardedMapping& mapping = g_mappings[i];
    if (mapping.bUsed.exchange(true)) continue;
    mapping.fd.store(fd, std::memory_order_release);
    mapping.nSize.store(size, std::memory_order_release);
    mapping.nBegin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    return i;
  }
  return kGuardedMappings;
}

void UnguardMapping(void* data) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (GuardedMapping& mapping : g_mappings) {
    if (mapping.nBegin.load(std::memory_order_acquire) != begin) continue;
    mapping.nBegin.store(0, std::memory_order_release);
    mapping.fd.store(-1, std::memory_order_release);
    mapping.nSize.store(0, std::memory_order_release);
    mapping.bUsed.store(false, std::memory_order_release);
    return;
  }
}

}  // namespace

Result<void> SharedMemory::MapObject(std::string_view kind, std::string_view name, std::size_t nSize, bool bCreate) {
  Close();
  if (nSize == 0) return Error{EINVAL, "mmap"};
  const Result<std::string> path = SessionObjectPath(kind, name);
  if (!path) return path.error();
  Result<UniqueFd> opened = OpenSessionFile(*path, bCreate);
  if (!opened) return opened.error();
  UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return LastError("fstat");
  const auto wanted = static_cast<off_t>(nSize);
  if (st.st_size < wanted) {
    // An object opened as it is must already hold the size asked for.
    if (!bCreate) return Error{EINVAL, "mmap"};
    if (::ftruncate(fd.Get(), wanted) != 0) return LastError("ftruncate");
  }
  void* data = ::mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (data == MAP_FAILED) return LastError("mmap");
  // A process that maps more objects than can be guarded would die of a file cut short.
  if (GuardMapping(data, nSize, fd.Get()) == kGuardedMappings) {
    ::munmap(data, nSize);
    return Error{ENOMEM, "mmap"};
  }
  m_fd = std::move(fd);
  m_pData = data;
  m_nSize = nSize;
  return {};
}

void SharedMemory::Close() {
  if (m_pData) {
    UnguardMapping(m_pData);
    ::munmap(m_pData, m_nSize);
  }
  m_fd.Reset();
  m_pData = nullptr;
  m_nSize = 0;
}

Result<void> SharedMemory::Lock() {
  if (!m_fd.IsValid()) return Error{EBADF, "flock"};
  return LockExclusive(m_fd.Get());
}

void SharedMemory::Unlock() {
  if (m_fd.IsValid()) kernel::Unlock(m_fd.Get());
}

}  // namespace kernel
