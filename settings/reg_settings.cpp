/*
 * Reads and writes text values below one registry key, which the constructor opens or creates and
 * the destructor closes. Both operations give up at once if that key did not open; otherwise they
 * open the named section for the one call. A read tries a fixed buffer first and queries again
 * when the value is longer.
 */
#include "settings/reg_settings.h"

#include <vector>

const std::string g_strProductKey = "Software\\ORMEL\\Tessaly";

namespace {

// A std::string must not be built from a null pointer, so null texts and defaults become empty
// ones.
const char* OrEmpty(const char* psz) { return psz ? psz : ""; }

constexpr std::size_t kFirstBufferSize = 256;

}  // namespace

CRegSettings::CRegSettings(HKEY hRootKey, const char* pszKeyPath) : m_hRootKey(hRootKey) {
  if (pszKeyPath) {
    m_strKeyPath = pszKeyPath;
  } else if (hRootKey == HKEY_LOCAL_MACHINE) {
    m_strKeyPath = g_strProductKey + "\\CurrentVersion";
  } else {
    m_strKeyPath = g_strProductKey;
  }
  m_bOpen = registry::CreateKey(m_hRootKey, m_strKeyPath, &m_hKey) == registry::Status::Success;
}

CRegSettings::~CRegSettings() {
  if (m_bOpen) registry::CloseKey(m_hKey);
}

std::string CRegSettings::ReadString(const char* pszSection, const char* pszValueName, const char* pszDefault) const {
  if (!m_bOpen) return OrEmpty(pszDefault);
  HKEY hSection = m_hKey;
  if (pszSection && registry::OpenKey(m_hKey, pszSection, &hSection) != registry::Status::Success) {
    return OrEmpty(pszDefault);
  }
  std::string strText;
  // Most values fit this buffer, so that one reading of the file answers; a longer value is read
  // again into a buffer of its size.
  std::vector<char> buffer(kFirstBufferSize + 1, '\0');
  // The size leaves out the buffer's last byte, so a zero still follows 256 bytes of data that
  // have no terminator.
  std::size_t nSize = kFirstBufferSize;
  const registry::Status status = registry::QueryValue(hSection, OrEmpty(pszValueName), nullptr, buffer.data(), &nSize);
  if (status == registry::Status::Success) {
    strText = buffer.data();
  } else if (status == registry::Status::MoreData) {
    buffer.assign(nSize + 1, '\0');
    // The value may have changed since its size was learnt; the text is whatever was read.
    registry::QueryValue(hSection, OrEmpty(pszValueName), nullptr, buffer.data(), &nSize);
    strText = buffer.data();
  } else {
    strText = OrEmpty(pszDefault);
  }
  // Without a section the handle is the object's own key, which must stay open for later calls.
  if (hSection != m_hKey) registry::CloseKey(hSection);
  return strText;
}

bool CRegSettings::WriteString(const char* pszSection, const char* pszValueName, const char* pszText) {
  if (!m_bOpen) return false;
  HKEY hSection = m_hKey;
  if (pszSection && registry::CreateKey(m_hKey, pszSection, &hSection) != registry::Status::Success) return false;
  const std::string strText = OrEmpty(pszText);
  // The size counts the terminator: "10" is stored as 3 bytes.
  const bool bStored = registry::SetValue(hSection, OrEmpty(pszValueName), registry::REG_SZ, strText.c_str(),
                                          strText.size() + 1) == registry::Status::Success;
  if (hSection != m_hKey) registry::CloseKey(hSection);
  return bStored;
}
