#pragma once
// The registry settings store: one key opened, and created when absent, for the life of the
// object; text values read with a default and written as REG_SZ in sections, the subkeys of
// that key. Numbers are stored as decimal text.
//
// An object belongs to the routine that made it and is used on that routine's thread only; the
// store has no lock of its own. Nothing is cached: every read goes to the registry.

#include <string>

#include "platform/registry/registry.h"

using registry::HKEY;
using registry::HKEY_CURRENT_USER;
using registry::HKEY_LOCAL_MACHINE;

// The product key path, "Software\ORMEL\Tessaly". Built by static initialisation.
extern const std::string g_strProductKey;

class CRegSettings {
 public:
  // Opens the key below the root, creating it and the keys above it when absent. A null path
  // takes the product key for HKEY_CURRENT_USER and the product key's "\CurrentVersion" for
  // HKEY_LOCAL_MACHINE. A key that can neither be opened nor created makes every read give
  // its default and every write fail.
  CRegSettings(HKEY hRootKey, const char* pszKeyPath);
  ~CRegSettings();
  CRegSettings(const CRegSettings&) = delete;
  CRegSettings& operator=(const CRegSettings&) = delete;

  // The value's text up to its first zero byte, whatever its type, or a copy of the default
  // when the key, the section or the value is missing. A null or empty section is the key itself.
  std::string ReadString(const char* pszSection, const char* pszValueName, const char* pszDefault) const;

  // Stores the text and its terminating zero as REG_SZ, creating a missing section. True when
  // the value was stored.
  bool WriteString(const char* pszSection, const char* pszValueName, const char* pszText);

 private:
  HKEY m_hRootKey;
  std::string m_strKeyPath;
  HKEY m_hKey = nullptr;
  bool m_bOpen = false;
};
