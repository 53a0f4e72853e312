/*
 * Checks the process record against real processes: the test reads itself while running, then a
 * forked child that has stopped itself, and finally the same id once the child is killed and
 * reaped.
 */
#include "platform/kernel/process_stat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ProcessStat, AProcessNamedWithParenthesesAndSpacesIsReadAsItRunsStopsAndGoes) {
  const auto self = kernel::ReadProcessStat(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->chState, 'R');
  EXPECT_GT(self->nStartTicks, 0u);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A command name that imitates the fields after it.
    ::prctl(PR_SET_NAME, "x) R 1 (y");
    ::close(ready[0]);
    ::close(ready[1]);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  // Both write ends must be closed before this read can return 0.
  ASSERT_EQ(::read(ready[0], &byte, 1), 0);  // the child has named itself
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  const auto stopped = kernel::ReadProcessStat(static_cast<std::int32_t>(child));
  ASSERT_TRUE(stopped);
  // Parsing from the first ')' of the name would find 'R' here.
  EXPECT_EQ(stopped->chState, 'T');
  EXPECT_GE(stopped->nStartTicks, self->nStartTicks);

  ::kill(child, SIGKILL);
  // Until it is reaped, a killed child keeps its record as a zombie.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(kernel::ReadProcessStat(static_cast<std::int32_t>(child)));
  EXPECT_FALSE(kernel::ReadProcessStat(0));
}

}  // namespace
