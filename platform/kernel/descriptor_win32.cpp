/*
 * Implements the descriptor type and its I/O helpers with Win32 calls, turning the int descriptor
 * into a HANDLE through ToHandle. Reset and Close both end in CloseAny, which tries the socket
 * call before the plain handle call. ReplaceFileAtomically builds on the rest: WriteAll fills a
 * sibling file, which is closed and then moved over the target.
 */
#include "platform/kernel/descriptor.h"

#include <winsock2.h>

#include "platform/kernel/win32_handle.h"

namespace kernel {

using win32::ToHandle;

namespace {

// A descriptor holds a socket or another kernel handle; a socket must be closed as one.
Result<void> CloseAny(int n) {
  const SOCKET s = static_cast<SOCKET>(static_cast<unsigned>(n));
  if (::closesocket(s) == 0) return {};
  const int e = ::WSAGetLastError();
  // These two codes say that the value is no socket, or that Winsock is not started; CloseHandle
  // then decides the result.
  if (e != WSAENOTSOCK && e != WSANOTINITIALISED) return Error{e, "closesocket"};
  if (!::CloseHandle(ToHandle(n))) return LastError("CloseHandle");
  return {};
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) CloseAny(m_fd);
  m_fd = fd;
}

Result<void> UniqueFd::Close() {
  if (m_fd < 0) return {};
  return CloseAny(Release());
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // WriteFile counts in a 32-bit DWORD, so 600 MiB go out as 256, 256 and 88 when no write falls
    // short.
    const DWORD nChunk = data.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(data.size());
    DWORD nWritten = 0;
    if (!::WriteFile(ToHandle(fd), data.data(), nChunk, &nWritten, nullptr)) return LastError("WriteFile");
    // A write that takes nothing and names no error counts as a device that failed.
    if (nWritten == 0) return Error{ERROR_IO_DEVICE, "WriteFile"};
    data.remove_prefix(nWritten);
  }
  return {};
}

Result<void> ReadAll(int fd, std::string& text, std::size_t nLimit) {
  char buffer[65536];
  std::size_t nRead = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(ToHandle(fd), buffer, sizeof buffer, &n, nullptr)) {
      // A pipe whose writer has closed its end reports this error; it is the normal end of the
      // data.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {};
      return LastError("ReadFile");
    }
    if (n == 0) return {};
    nRead += n;
    // Checked before the append, so text never gains more than nLimit bytes.
    if (nRead > nLimit) return Error{ERROR_FILE_TOO_LARGE, "ReadFile"};
    text.append(buffer, n);
  }
}

Result<void> LockExclusive(int fd) {
  // Offset zero with the largest length covers the whole file; Unlock has to name the same range.
  OVERLAPPED whole{};
  if (!::LockFileEx(ToHandle(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return LastError("LockFileEx");
  return {};
}

void Unlock(int fd) {
  OVERLAPPED whole{};
  ::UnlockFileEx(ToHandle(fd), 0, MAXDWORD, MAXDWORD, &whole);
}

Result<void> ReplaceFileAtomically(const std::string& file, std::string_view text, mode_t, Durability durability) {
  const std::string aside = file + ".new";
  ::DeleteFileA(aside.c_str());
  UniqueFd fd(win32::FromHandle(
      ::CreateFileA(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!fd.IsValid()) return LastError("CreateFileA");
  const bool bFlush = durability == Durability::Flushed;
  Result<void> result = WriteAll(fd.Get(), text);
  if (result && bFlush && !::FlushFileBuffers(ToHandle(fd.Get()))) result = LastError("FlushFileBuffers");
  // The file was opened without sharing, so it must be closed before the move. An earlier error is
  // kept over one from the close.
  if (Result<void> closed = fd.Close(); result && !closed) result = closed;
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (bFlush ? MOVEFILE_WRITE_THROUGH : 0);
  if (result && !::MoveFileExA(aside.c_str(), file.c_str(), flags)) result = LastError("MoveFileExA");
  if (!result) ::DeleteFileA(aside.c_str());
  return result;
}

}  // namespace kernel
