#pragma once
// Where the program keeps its files. Any thread.

#include <string>

#include "platform/kernel/result.h"

namespace kernel {

// The program's configuration folder ("the Windows directory"): $XDG_CONFIG_HOME/ormel,
// or ~/.config/ormel. Not created here.
std::string ConfigFolder();

// The user's cache folder for the program: $XDG_CACHE_HOME/ormel, or ~/.cache/ormel. Not
// created here.
std::string CacheFolder();

// Creates a folder and its parents with the given mode where missing. Ok when it exists afterwards.
Result<void> EnsureFolder(const std::string& path, unsigned mode);

// Joins a folder and a name with one slash.
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Follows symbolic links at the end of the path, in place, until it names something that is not
// a link or nothing at all. Fails with ELOOP after 40 links; on an error the path is as far as
// it was followed.
Result<void> ResolveLinks(std::string& path);

}  // namespace kernel
