/*
 * Reads one value under HKEY_CURRENT_USER into a SystemValue with its type and raw bytes. When the
 * key or the value cannot be read, the result keeps its defaults and bFound is false.
 */
#include "testing/win32/system_registry.h"

#include <windows.h>

SystemValue QueryCurrentUserValue(const std::string& keyPath, const std::string& name) {
  SystemValue value;
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return value;
  // A value longer than 4096 bytes makes the query fail, and so counts as not found.
  char data[4096] = {};
  DWORD nSize = sizeof data;
  DWORD nType = 0;
  if (::RegQueryValueExA(hKey, name.c_str(), nullptr, &nType, reinterpret_cast<BYTE*>(data), &nSize) == ERROR_SUCCESS) {
    value.bFound = true;
    value.nType = nType;
    // Copies by size, not up to a zero, so a text's terminating zero stays in data.
    value.data.assign(data, nSize);
  }
  ::RegCloseKey(hKey);
  return value;
}
