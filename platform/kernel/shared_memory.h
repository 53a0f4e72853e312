#pragma once
// Named shared memory of the user's session: a file of that name in the session folder
// (mode 0600), mapped shared. The object itself is not thread-safe; the bytes it maps are
// shared with every process that maps the same name and carry no lock of their own.
//
// Another process of the user may cut the file short under a mapping; the process then does
// not die of the bus error a touch would raise: a handler of SIGBUS, installed with the first
// mapping and passing other faults on to the handler before it, grows the file back to the
// object's size, so the cut bytes read as zeros. At most 4096 objects are mapped at once.

#include <cstddef>
#include <string_view>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/result.h"

namespace kernel {

class SharedMemory {
 public:
  SharedMemory() = default;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  // Creates the object, or opens it when it exists (then it grows to the size where smaller),
  // and maps the first nSize bytes read and write. A new object reads as zeros.
  Result<void> Create(std::string_view name, std::size_t nSize);
  // Opens an existing object and maps its first nSize bytes; fails when it is missing or smaller.
  Result<void> Open(std::string_view name, std::size_t nSize);
  // Create (bCreate) or Open for a named object of another kind ("event", ...), whose kind
  // names its file beside the name.
  Result<void> MapObject(std::string_view kind, std::string_view name, std::size_t nSize, bool bCreate);
  // Unmaps and closes; a no-op when nothing is mapped.
  void Close();

  void* Data() const { return m_pData; }
  std::size_t Size() const { return m_nSize; }
  bool IsOpen() const { return m_pData != nullptr; }

  // An advisory lock over the whole object between processes that ask for it; the mapping
  // itself ignores it. Lock waits for it; fails when nothing is open too.
  Result<void> Lock();
  void Unlock();

 private:
  UniqueFd m_fd;
  void* m_pData = nullptr;
  std::size_t m_nSize = 0;
};

}  // namespace kernel
