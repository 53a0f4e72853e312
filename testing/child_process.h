#pragma once
// Programs that tests run beside themselves: started with an environment of their own, their
// output in a file or collected, and ended by their process id. Every test starts a program
// through SpawnProgram. One thread per object.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_folders.h"

namespace interop {

using kernel::testing::TempFolder;

// The full path of a program found in PATH (or /usr/sbin, /usr/games); empty when there is none.
std::filesystem::path FindProgram(const std::string& name);

using Environment = std::vector<std::pair<std::string, std::string>>;

// This process's environment with the variables given set on top, as "NAME=value" texts.
std::vector<std::string> EnvironmentWith(const Environment& env);

// Starts the program at argv[0] with exactly the environment given, standard input from
// /dev/null, standard output and error on the descriptors given (-1: /dev/null). With
// bEndWithThread it is killed when the calling thread ends. The child calls only
// async-signal-safe functions between fork and exec. Its pid, or -1.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& envp, int outFd, int errFd,
                   bool bEndWithThread = false);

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

// What a program run to its end printed, and how it ended.
struct ProgramRun {
  int code = -1;    // the exit status; -1 when it could not run, a signal ended it, or the bound did
  int signal = 0;   // the signal that ended it, unless the bound did
  std::string out;  // standard output
  std::string err;  // standard error, when kept apart
};

enum class ErrorOutput { Discard, Apart, WithOutput };

struct RunOptions {
  ErrorOutput errors = ErrorOutput::Discard;
  std::vector<std::string> envp = EnvironmentWith({});  // exactly the program's environment
  std::chrono::milliseconds bound = std::chrono::seconds(60);  // then it is killed
  // When given, runs on a thread of its own with the program's pid while the program runs.
  std::function<void(pid_t)> meanwhile = {};
};

// Runs a program to its end, collecting what it prints.
ProgramRun RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs a program to its end and returns its exit status (-1 when it could not run) and its
// standard output.
int RunForOutput(const std::vector<std::string>& argv, std::string& output);
// The same with standard output and error together in output.
int RunForAllOutput(const std::vector<std::string>& argv, std::string& output);

// RunForOutput of the program and its arguments with the variables added to its environment.
int RunWithEnvironment(const Environment& env, const std::string& program, const std::vector<std::string>& args,
                       std::string& output);

}  // namespace interop
