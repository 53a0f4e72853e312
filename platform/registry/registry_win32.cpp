/*
 * Carries the store's calls over to the Windows registry functions. CreateKey and OpenKey wrap a
 * system handle in a KeyObject, QueryValue and SetValue use it, and CloseKey releases both. The
 * two roots are static objects that are never released. System error codes are turned into Status
 * by FromError.
 */
#include "platform/registry/registry.h"

#include <windows.h>

#include <string>

// The system's own registry. Windows fills in the regional settings itself.

// The roots below are this store's own objects of the same names.
#undef HKEY_CURRENT_USER
#undef HKEY_LOCAL_MACHINE

namespace registry {

// Inside this namespace plain HKEY is a pointer to this struct, while ::HKEY is the system's
// handle.
struct KeyObject {
  ::HKEY hKey;
  // True for the static roots, which CloseKey must neither close nor delete.
  bool bPredefined;
};

namespace {

KeyObject g_currentUser{reinterpret_cast<::HKEY>(static_cast<ULONG_PTR>(0x80000001)), true};
KeyObject g_localMachine{reinterpret_cast<::HKEY>(static_cast<ULONG_PTR>(0x80000002)), true};

// A zero byte would cut the name short at c_str(), so "a\0b" would reach key "a". The explicit
// length 3 keeps the set from ending at its own leading zero. An empty name passes.
bool ValidName(std::string_view name) {
  return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

Status FromError(LSTATUS error) {
  switch (error) {
    case ERROR_SUCCESS: return Status::Success;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Status::NotFound;
    case ERROR_ACCESS_DENIED: return Status::AccessDenied;
    case ERROR_INVALID_HANDLE: return Status::InvalidHandle;
    case ERROR_MORE_DATA: return Status::MoreData;
    case ERROR_INVALID_PARAMETER: return Status::InvalidParameter;
    default: return Status::WriteFailed;
  }
}

// Takes over the system handle; the caller gives it back through CloseKey.
Status Wrap(::HKEY h, HKEY* result) {
  *result = new KeyObject{h, false};
  return Status::Success;
}

}  // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

Status CreateKey(HKEY parent, std::string_view subKey, HKEY* result) {
  if (!parent || !result) return Status::InvalidHandle;
  if (!ValidName(subKey)) return Status::InvalidParameter;
  const std::string name(subKey);
  ::HKEY h = nullptr;
  // Also creates missing parents, and opens the key if it exists. Full access is what lets
  // SetValue work on the result.
  const LSTATUS error = ::RegCreateKeyExA(parent->hKey, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (error != ERROR_SUCCESS) return FromError(error);
  return Wrap(h, result);
}

Status OpenKey(HKEY parent, std::string_view subKey, HKEY* result) {
  if (!parent || !result) return Status::InvalidHandle;
  if (!ValidName(subKey)) return Status::InvalidParameter;
  const std::string name(subKey);
  ::HKEY h = nullptr;
  // Query access only, so the system refuses a later SetValue on this handle.
  const LSTATUS error = ::RegOpenKeyExA(parent->hKey, name.c_str(), 0, KEY_QUERY_VALUE, &h);
  if (error != ERROR_SUCCESS) return FromError(error);
  return Wrap(h, result);
}

Status QueryValue(HKEY key, std::string_view name, std::uint32_t* type, void* data, std::size_t* size) {
  if (!key) return Status::InvalidHandle;
  if (!size || !ValidName(name)) return Status::InvalidParameter;
  const std::string valueName(name);
  DWORD nType = 0;
  // Clamped, since a plain cast would wrap: a size of 0x100000002 would become 2.
  DWORD nSize = *size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(*size);
  const LSTATUS error = ::RegQueryValueExA(key->hKey, valueName.c_str(), nullptr, &nType,
                                           static_cast<BYTE*>(data), &nSize);
  // ERROR_MORE_DATA goes on, because the needed size and the type must still reach the caller.
  if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return FromError(error);
  if (type) *type = nType;
  *size = nSize;
  return (error == ERROR_MORE_DATA && data) ? Status::MoreData : Status::Success;
}

Status SetValue(HKEY key, std::string_view name, std::uint32_t type, const void* data, std::size_t size) {
  if (!key) return Status::InvalidHandle;
  // An oversized value is refused, not clamped, as clamping would store only part of it. Null data
  // is fine with size 0.
  if (!ValidName(name) || size > MAXDWORD || (size > 0 && !data)) return Status::InvalidParameter;
  const std::string valueName(name);
  return FromError(::RegSetValueExA(key->hKey, valueName.c_str(), 0, type, static_cast<const BYTE*>(data),
                                    static_cast<DWORD>(size)));
}

Status CloseKey(HKEY key) {
  if (!key) return Status::InvalidHandle;
  if (key->bPredefined) return Status::Success;
  const LSTATUS error = ::RegCloseKey(key->hKey);
  // Freed even if the system call failed, so the key must not be used again either way.
  delete key;
  return FromError(error);
}

// The registry lives in the system's own hives, not in a file of this program.
std::string RootFilePath(HKEY) { return std::string(); }

}  // namespace registry
