#pragma once
// The agent's command line: its own options, and Qt's, which the platform takes. Any thread.

#include <string>
#include <string_view>

enum class ServerCommand { Run, Help, Version, UnknownOption };

struct ServerArguments {
  ServerCommand command = ServerCommand::Run;
  // The first option that neither the agent nor Qt knows, for UnknownOption.
  std::string strUnknown;
};

// --help or -h anywhere asks for the usage, else --version for the version; an argument that
// starts with '-' and is none of these nor one of Qt's own options (with its value, as Qt takes
// it) is unknown. Other arguments are ignored.
ServerArguments ParseServerArguments(int argc, const char* const* argv);

// What --help prints: the options, the files, the exit codes and the manual page.
std::string_view ServerUsage();
