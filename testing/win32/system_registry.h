#pragma once
// For tests: a value of HKEY_CURRENT_USER read with the system's own calls, in a file of its
// own, since windows.h and the settings store name the same things.

#include <cstdint>
#include <string>

struct SystemValue {
  bool bFound = false;
  std::uint32_t nType = 0;
  std::string data;
};

SystemValue QueryCurrentUserValue(const std::string& keyPath, const std::string& name);
