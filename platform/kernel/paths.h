#pragma once
// Where the program keeps its files. Any thread.

#include <string>

namespace kernel {

// The program's configuration folder ("the Windows directory"): $XDG_CONFIG_HOME/ormel,
// or ~/.config/ormel. Not created here.
std::string ConfigFolder();

// Creates a folder and its parents with the given mode where missing. True when it exists afterwards.
bool EnsureFolder(const std::string& path, unsigned mode);

// Joins a folder and a name with one slash.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kernel
