#include "platform/kernel/shared_memory.h"

#include <utility>

// What owning a mapping means on every system: a move hands it over, the destructor unmaps it,
// and a plain shared block is an object of the kind "shm".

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

Result<void> SharedMemory::Create(std::string_view name, std::size_t nSize) { return MapObject("shm", name, nSize, true); }

Result<void> SharedMemory::Open(std::string_view name, std::size_t nSize) {
  return MapObject("shm", name, nSize, false);
}

}  // namespace kernel
