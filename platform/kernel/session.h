#pragma once
// The user's session folder, where named objects live. Any thread.
//
// The folder is $XDG_RUNTIME_DIR/ormel, or /tmp/ormel-<uid> where the variable is unset. It is
// created with mode 0700 and refused when it is not a real folder, belongs to another user or is
// open to group or others: two programs of one user that use one name meet in it, and programs of
// other users can reach nothing in it. Where /tmp/ormel-<uid> is not such a folder (another user
// made it first), the folder is session-<host name> in ormel of the user's cache folder
// ($XDG_CACHE_HOME, or ~/.cache), which nobody else can make.

#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/result.h"

namespace kernel {

// Where the session folder is, whether or not it exists or is usable.
std::string SessionFolderPath();

// The session folder, created where missing; fails when it cannot be made or is not safe
// (EACCES). Read anew on every call, so a change of XDG_RUNTIME_DIR takes effect at once.
Result<std::string> SessionFolder();

// The path of a named object of a kind ("shm", "event", ...) in the session folder. Fails when
// the folder is unusable or the name is empty, holds a slash or a NUL, or is longer than 200
// bytes (EINVAL).
Result<std::string> SessionObjectPath(std::string_view kind, std::string_view name);

// Opens or creates a regular file in the session folder for reading and writing, mode 0600,
// never following a symbolic link; refused (EACCES) when it belongs to another user or is not a
// regular file. The descriptor is close-on-exec. With bCreate false a missing file fails (ENOENT).
Result<UniqueFd> OpenSessionFile(const std::string& path, bool bCreate);

}  // namespace kernel
