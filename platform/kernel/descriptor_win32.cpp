#include "platform/kernel/descriptor.h"

#include <winsock2.h>

#include "platform/kernel/win32_handle.h"

namespace kernel {

using win32::ToHandle;

namespace {

// A descriptor holds a socket or another kernel handle; a socket must be closed as one.
bool CloseAny(int n) {
  const SOCKET s = static_cast<SOCKET>(static_cast<unsigned>(n));
  if (::closesocket(s) == 0) return true;
  const int e = ::WSAGetLastError();
  if (e != WSAENOTSOCK && e != WSANOTINITIALISED) return false;
  return ::CloseHandle(ToHandle(n)) != 0;
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) CloseAny(m_fd);
  m_fd = fd;
}

bool UniqueFd::Close() {
  if (m_fd < 0) return true;
  return CloseAny(Release());
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const DWORD nChunk = data.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(data.size());
    DWORD nWritten = 0;
    if (!::WriteFile(ToHandle(fd), data.data(), nChunk, &nWritten, nullptr) || nWritten == 0) return false;
    data.remove_prefix(nWritten);
  }
  return true;
}

bool ReadAll(int fd, std::string& text, std::size_t nLimit) {
  char buffer[65536];
  std::size_t nRead = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(ToHandle(fd), buffer, sizeof buffer, &n, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (n == 0) return true;
    nRead += n;
    if (nRead > nLimit) return false;
    text.append(buffer, n);
  }
}

bool LockExclusive(int fd) {
  OVERLAPPED whole{};
  return ::LockFileEx(ToHandle(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

void Unlock(int fd) {
  OVERLAPPED whole{};
  ::UnlockFileEx(ToHandle(fd), 0, MAXDWORD, MAXDWORD, &whole);
}

bool ReplaceFileAtomically(const std::string& file, std::string_view text, mode_t, Durability durability) {
  const std::string aside = file + ".new";
  ::DeleteFileA(aside.c_str());
  UniqueFd fd(win32::FromHandle(
      ::CreateFileA(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!fd.IsValid()) return false;
  const bool bFlush = durability == Durability::Flushed;
  bool ok = WriteAll(fd.Get(), text) && (!bFlush || ::FlushFileBuffers(ToHandle(fd.Get())));
  ok = fd.Close() && ok;
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (bFlush ? MOVEFILE_WRITE_THROUGH : 0);
  ok = ok && ::MoveFileExA(aside.c_str(), file.c_str(), flags);
  if (!ok) ::DeleteFileA(aside.c_str());
  return ok;
}

}  // namespace kernel
