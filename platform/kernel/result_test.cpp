/*
 * Checks that a Result holds either its value or its error with the name of the failed call, for
 * copyable, void and move-only types, and that LastError yields a failure even when errno is zero.
 */
#include "platform/kernel/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

kernel::Result<std::string> Named(bool ok) {
  if (!ok) return kernel::Error{ENOENT, "open"};
  return std::string("value");
}

TEST(ResultTest, HoldsTheValueOrTheErrorAndItsCall) {
  const kernel::Result<std::string> good = Named(true);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "value");
  EXPECT_EQ(good->size(), 5u);
  const kernel::Result<std::string> bad = Named(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().number, ENOENT);
  EXPECT_STREQ(bad.error().operation, "open");
  EXPECT_EQ(bad.value_or("fallback"), "fallback");

  const kernel::Result<void> done;
  EXPECT_TRUE(done);
  const kernel::Result<void> failed = kernel::Error{EACCES, "rename"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().number, EACCES);
}

TEST(ResultTest, AValueThatOnlyMovesIsHandedOn) {
  kernel::Result<std::unique_ptr<int>> held = std::make_unique<int>(7);
  // std::move selects the overload of value_or that moves the value out; the const one would need
  // to copy the unique_ptr, which does not compile.
  const std::unique_ptr<int> taken = std::move(held).value_or(nullptr);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
  kernel::Result<std::unique_ptr<int>> missing = kernel::Error{EBADF, "read"};
  EXPECT_EQ(std::move(missing).value_or(nullptr), nullptr);
}

TEST(ResultTest, TheLastErrorIsErrnoAndNeverSuccess) {
  // Set by hand right before the call, as LastError reads whatever errno holds then.
  errno = ENOSPC;
  EXPECT_EQ(kernel::LastError("write").number, ENOSPC);
  EXPECT_STREQ(kernel::LastError("write").operation, "write");
  // A call that failed without naming an error still failed.
  errno = 0;
  EXPECT_EQ(kernel::LastError("write").number, EIO);
}

}  // namespace
