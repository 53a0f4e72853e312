#pragma once
// For tests built for Windows: the few POSIX calls that the shared test helpers make, over the C
// run-time library's own. Tests only; never part of a program.

#ifdef _WIN32

#include <direct.h>
#include <process.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <cstdio>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name)) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

// Paths are wide text on Windows; tests pass path.c_str() as they do on Linux.
inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  if (!overwrite && ::getenv(name)) return 0;
  wchar_t wideName[256] = {};
  for (size_t i = 0; name[i] && i + 1 < 256; ++i) wideName[i] = static_cast<wchar_t>(name[i]);
  return ::_wputenv_s(wideName, value) == 0 ? 0 : -1;
}

inline time_t timegm(struct tm* t) { return ::_mkgmtime(t); }

inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

// Replaces the trailing XXXXXX with a number that no folder has yet and makes the folder.
inline char* mkdtemp(char* pattern) {
  static std::atomic<unsigned> s_nNext{0};
  const size_t n = ::strlen(pattern);
  if (n < 6) return nullptr;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const unsigned value = (static_cast<unsigned>(::_getpid()) * 7919u + s_nNext++) % 1000000u;
    std::snprintf(pattern + n - 6, 7, "%06u", value);
    if (::_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

#endif
