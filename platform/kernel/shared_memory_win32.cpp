#include "platform/kernel/shared_memory.h"

#include <string>
#include <utility>

#include "platform/kernel/win32_handle.h"

// Named objects are the kernel's own, in the user's session: created with the default security
// of the user's token, so other users' sessions neither see nor reach them.

namespace kernel {

namespace {

// A file mapping of the paging file, or nothing. The name is used exactly as given.
HANDLE MakeMapping(const std::string& name, std::size_t nSize, bool bCreate) {
  if (!bCreate) return ::OpenFileMappingA(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, name.c_str());
  const auto n64 = static_cast<unsigned long long>(nSize);
  return ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(n64 >> 32),
                              static_cast<DWORD>(n64 & 0xFFFFFFFFu), name.c_str());
}

// The size that the mapping's pages hold, or 0.
std::size_t MappedSize(const void* pData) {
  MEMORY_BASIC_INFORMATION info{};
  return ::VirtualQuery(pData, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
}

}  // namespace

// Windows has named objects of every kind itself. A "shm" object is a mapping of the paging file
// under the name as given. An "event" is the kernel's named manual-reset event and a "mutex" its
// named mutex, under the name as given: nothing is mapped and Data() is the object's handle,
// which NamedEvent and NamedMutex wait on. Mappings of other kinds carry the kind before their
// names.
Result<void> SharedMemory::MapObject(std::string_view kind, std::string_view name, std::size_t nSize, bool bCreate) {
  Close();
  if (nSize == 0 || name.empty() || name.find('\0') != std::string_view::npos) {
    return Error{ERROR_INVALID_PARAMETER, "CreateFileMappingA"};
  }
  if (kind == "event" || kind == "mutex") {
    const std::string objectName(name);
    HANDLE h = nullptr;
    if (kind == "mutex") {
      h = bCreate ? ::CreateMutexA(nullptr, FALSE, objectName.c_str())
                  : ::OpenMutexA(MUTEX_MODIFY_STATE | SYNCHRONIZE, FALSE, objectName.c_str());
    } else {
      h = bCreate ? ::CreateEventA(nullptr, TRUE, FALSE, objectName.c_str())
                  : ::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, objectName.c_str());
    }
    if (!h) return LastError(kind == "mutex" ? "CreateMutexA" : "CreateEventA");
    m_fd.Reset(win32::FromHandle(h));
    m_pData = h;
    m_nSize = 0;
    return {};
  }
  const std::string fullName = kind == "shm" ? std::string(name) : std::string(kind) + "." + std::string(name);
  UniqueFd mapping(win32::FromHandle(MakeMapping(fullName, nSize, bCreate)));
  if (!mapping.IsValid()) return LastError(bCreate ? "CreateFileMappingA" : "OpenFileMappingA");
  void* pData = ::MapViewOfFile(win32::ToHandle(mapping.Get()), FILE_MAP_WRITE, 0, 0, nSize);
  if (!pData) return LastError("MapViewOfFile");
  if (MappedSize(pData) < nSize) {
    ::UnmapViewOfFile(pData);
    return Error{ERROR_INVALID_PARAMETER, "MapViewOfFile"};
  }
  m_fd = std::move(mapping);
  m_pData = pData;
  m_nSize = nSize;
  return {};
}

void SharedMemory::Close() {
  if (m_pData && m_nSize != 0) ::UnmapViewOfFile(m_pData);
  m_fd.Reset();
  m_pData = nullptr;
  m_nSize = 0;
}

// A mapping has no lock of its own; a file lock needs a file. Callers that share a mapping
// between processes use a named mutex on Windows.
Result<void> SharedMemory::Lock() { return Error{ERROR_NOT_SUPPORTED, "LockFileEx"}; }

void SharedMemory::Unlock() {}

}  // namespace kernel
