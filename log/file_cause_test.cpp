/*
 * Checks with errno values that FileCauseOf gives the right class for a bare error and for a
 * Result, and pins the numbers of three classes.
 */
#include "log/file_cause.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// EINVAL has no case of its own and so stands for the default branch, Generic.
TEST(FileCauseTest, ErrnoValuesMapToTheirClasses) {
  const struct {
    int nErrno;
    FileCause cause;
  } cases[] = {
      {0, FileCause::None},
      {ENOENT, FileCause::BadPath},
      {ENOTDIR, FileCause::BadPath},
      {ENAMETOOLONG, FileCause::BadPath},
      {ELOOP, FileCause::BadPath},
      {EMFILE, FileCause::TooManyOpenFiles},
      {EACCES, FileCause::AccessDenied},
      {EROFS, FileCause::AccessDenied},
      {EISDIR, FileCause::AccessDenied},
      {EBADF, FileCause::InvalidFile},
      {EIO, FileCause::HardIO},
      {EWOULDBLOCK, FileCause::SharingViolation},
      {ENOLCK, FileCause::LockViolation},
      {ENOSPC, FileCause::DiskFull},
      {EDQUOT, FileCause::DiskFull},
      {EFBIG, FileCause::DiskFull},
      {EINVAL, FileCause::Generic},
  };
  for (const auto& c : cases) EXPECT_EQ(FileCauseOf(kernel::Error{c.nErrno, "write"}), c.cause) << c.nErrno;
  EXPECT_EQ(FileCauseOf(kernel::Result<void>{}), FileCause::None);
  // A failed Result must give the class of the error it carries, here the same as the ENOSPC row.
  EXPECT_EQ(FileCauseOf(kernel::Result<void>{kernel::Error{ENOSPC, "write"}}), FileCause::DiskFull);
}

// An enum class does not convert to int by itself, hence the casts. Renumbering one of these
// classes fails here.
TEST(FileCauseTest, TheNumbersAreTheOnesErrorReportsShow) {
  EXPECT_EQ(static_cast<int>(FileCause::AccessDenied), 5);
  EXPECT_EQ(static_cast<int>(FileCause::SharingViolation), 11);
  EXPECT_EQ(static_cast<int>(FileCause::DiskFull), 13);
}

}  // namespace
