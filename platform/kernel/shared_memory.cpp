#include "platform/kernel/shared_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/kernel/session.h"

namespace kernel {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_pData(std::exchange(other.m_pData, nullptr)),
      m_nSize(std::exchange(other.m_nSize, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::move(other.m_fd);
    m_pData = std::exchange(other.m_pData, nullptr);
    m_nSize = std::exchange(other.m_nSize, 0);
  }
  return *this;
}

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Create(std::string_view name, std::size_t nSize) { return MapObject("shm", name, nSize, true); }

bool SharedMemory::Open(std::string_view name, std::size_t nSize) { return MapObject("shm", name, nSize, false); }

bool SharedMemory::MapObject(std::string_view kind, std::string_view name, std::size_t nSize, bool bCreate) {
  Close();
  if (nSize == 0) return false;
  const auto path = SessionObjectPath(kind, name);
  if (!path) return false;
  UniqueFd fd(OpenSessionFile(*path, bCreate));
  if (!fd.IsValid()) return false;
  struct stat st {};
  bool ok = ::fstat(fd.Get(), &st) == 0;
  const auto wanted = static_cast<off_t>(nSize);
  if (ok && st.st_size < wanted) ok = bCreate && ::ftruncate(fd.Get(), wanted) == 0;
  void* data = ok ? ::mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0) : MAP_FAILED;
  if (data == MAP_FAILED) return false;
  m_fd = std::move(fd);
  m_pData = data;
  m_nSize = nSize;
  return true;
}

void SharedMemory::Close() {
  if (m_pData) ::munmap(m_pData, m_nSize);
  m_fd.Reset();
  m_pData = nullptr;
  m_nSize = 0;
}

bool SharedMemory::Lock() { return m_fd.IsValid() && LockExclusive(m_fd.Get()); }

void SharedMemory::Unlock() {
  if (m_fd.IsValid()) kernel::Unlock(m_fd.Get());
}

}  // namespace kernel
