#pragma once
// The registry store: two roots of keys with typed values, each root kept in one text file
// (see reg_file.h). Any thread: every call reads the file anew, and every change replaces the
// file atomically under a file lock, so processes and threads writing at once lose nothing.
//
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/ormel/user.reg (default ~/.config/ormel/user.reg)
//   HKEY_LOCAL_MACHINE  <first folder of $XDG_CONFIG_DIRS, default /etc/xdg>/ormel/system.reg
//
// A file that cannot be parsed whole is read for what can be parsed and is never replaced:
// changes to it fail. HKEY_CURRENT_USER\Control Panel\International answers the regional date
// and time values that its file does not hold from the user's LC_TIME.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/registry/reg_file.h"

namespace registry {

struct KeyObject;
// A predefined root or an opened key. Opened keys are closed with CloseKey; roots need not be.
using HKEY = KeyObject*;

extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

enum class Status {
  Success,
  NotFound,          // no such key or value
  AccessDenied,      // the root's file cannot be written, or the key was opened for query only
  InvalidHandle,
  InvalidParameter,  // a name with a line break or a zero byte, or an empty value list
  MoreData,          // the buffer is smaller than the value; the size says how large it must be
  BadFile,           // the root's file could not be parsed whole and is not replaced
  WriteFailed,
};

// Opens the key below parent with full access, creating it and the keys above it when absent.
// An empty subKey opens parent itself again. Fails with AccessDenied where the process cannot
// write the root's file.
Status CreateKey(HKEY parent, std::string_view subKey, HKEY* result);

// Opens an existing key below parent for querying its values. An empty subKey opens parent again.
Status OpenKey(HKEY parent, std::string_view subKey, HKEY* result);

// The type and data of a value. With data null only *size and *type are set (type may be null).
// Otherwise *size is the buffer's size on entry and the data's size on return.
Status QueryValue(HKEY key, std::string_view name, std::uint32_t* type, void* data, std::size_t* size);

// Stores a value of any type, replacing one of the same name. Needs a key opened by CreateKey.
Status SetValue(HKEY key, std::string_view name, std::uint32_t type, const void* data, std::size_t size);

// Releases an opened key; closing a root does nothing.
Status CloseKey(HKEY key);

// The file that holds a root, from the environment as it is now.
std::string RootFilePath(HKEY root);

}  // namespace registry
