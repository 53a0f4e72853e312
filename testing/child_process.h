#pragma once
// Programs that the interop tests run beside themselves: started with an environment of their
// own, their output in a file, and ended by their process id. One thread per object.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_folders.h"

namespace interop {

using kernel::testing::TempFolder;

// The full path of a program found in PATH (or /usr/sbin, /usr/games); empty when there is none.
std::filesystem::path FindProgram(const std::string& name);

using Environment = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with the variables set on top of this process's environment, its
  // standard output and error going to the file. It is killed when this thread ends. False when
  // it could not be started.
  bool Start(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& output);
  bool Running();
  // Sends the signal, waits for the end up to the bound, then kills. The exit status.
  int Stop(int signal, std::chrono::milliseconds bound = std::chrono::seconds(10));
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_status = 0;
};

// Runs a program to its end and returns its exit status (-1 when it could not run) and its
// standard output.
int RunForOutput(const std::vector<std::string>& argv, std::string& output);
// The same with standard output and error together in output.
int RunForAllOutput(const std::vector<std::string>& argv, std::string& output);

}  // namespace interop
