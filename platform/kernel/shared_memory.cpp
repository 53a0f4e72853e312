#include "platform/kernel/shared_memory.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/kernel/session.h"

namespace kernel {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_pData(std::exchange(other.m_pData, nullptr)),
      m_nSize(std::exchange(other.m_nSize, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_pData = std::exchange(other.m_pData, nullptr);
    m_nSize = std::exchange(other.m_nSize, 0);
  }
  return *this;
}

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Create(std::string_view name, std::size_t nSize) { return Map(name, nSize, true); }

bool SharedMemory::Open(std::string_view name, std::size_t nSize) { return Map(name, nSize, false); }

bool SharedMemory::Map(std::string_view name, std::size_t nSize, bool bCreate) {
  Close();
  if (nSize == 0) return false;
  const auto path = SessionObjectPath("shm", name);
  if (!path) return false;
  const int fd = OpenSessionFile(*path, bCreate);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const auto wanted = static_cast<off_t>(nSize);
  if (ok && st.st_size < wanted) ok = bCreate && ::ftruncate(fd, wanted) == 0;
  void* data = ok ? ::mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (data == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_pData = data;
  m_nSize = nSize;
  return true;
}

void SharedMemory::Close() {
  if (m_pData) ::munmap(m_pData, m_nSize);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_pData = nullptr;
  m_nSize = 0;
}

bool SharedMemory::Lock() {
  if (m_fd < 0) return false;
  int rc;
  do {
    rc = ::flock(m_fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void SharedMemory::Unlock() {
  if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
}

}  // namespace kernel
