#include "platform/kernel/save_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/test_folders.h"

namespace fs = std::filesystem;
using kernel::FileCause;
using kernel::SaveFile;

namespace {

class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
  // A test may leave the folder read-only; the folder's removal needs it writable again.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  static std::string Read(const fs::path& path) { return kernel::testing::ReadFile(path); }
  static void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  static FileCause Save(const fs::path& path, const std::string& text) {
    SaveFile file;
    if (const FileCause cause = file.Open(path.string()); cause != FileCause::None) return cause;
    if (const FileCause cause = file.Write(text); cause != FileCause::None) return cause;
    return file.Commit();
  }

  // The names in the folder, so that a test sees no new file was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const kernel::testing::TempFolder m_folder{"orsap-save"};
  const fs::path m_dir = m_folder.Path();
};

TEST_F(SaveFileTest, WritesExactlyTheBytesAndReplacesWhatWasThere) {
  const fs::path path = m_dir / "log.txt";
  ASSERT_EQ(Save(path, "a\r\nb\tc\r\n"), FileCause::None);
  EXPECT_EQ(Read(path), "a\r\nb\tc\r\n");
  ASSERT_EQ(Save(path, "x\r\n"), FileCause::None);
  EXPECT_EQ(Read(path), "x\r\n");
  ASSERT_EQ(Save(path, ""), FileCause::None);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(Names(), std::vector<std::string>{"log.txt"});
}

TEST_F(SaveFileTest, DataLargerThanTheBufferArrivesWhole) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\r\n";
  text += std::string(200000, 'z');
  const fs::path path = m_dir / "big";
  SaveFile file;
  ASSERT_EQ(file.Open(path.string()), FileCause::None);
  for (std::size_t i = 0; i < text.size(); i += 777) ASSERT_EQ(file.Write(std::string_view(text).substr(i, 777)), FileCause::None);
  ASSERT_EQ(file.Commit(), FileCause::None);
  EXPECT_EQ(Read(path), text);
}

TEST_F(SaveFileTest, AnyCharactersInTheNameAreTakenAsTheyStand) {
  for (const std::string name : {"-n leading dash", "quotes ' and \"", "non-ASCII \xC3\xBC\xE2\x82\xAC", "*.*", "semi;colon #%"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Save(m_dir / name, name), FileCause::None);
    EXPECT_EQ(Read(m_dir / name), name);
  }
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(SaveFileTest, ASymbolicLinkIsFollowedToItsFile) {
  fs::create_directory(m_dir / "real");
  Put(m_dir / "real" / "target", "old");
  fs::create_symlink("real/target", m_dir / "relative");
  fs::create_symlink(m_dir / "relative", m_dir / "chain");
  ASSERT_EQ(Save(m_dir / "chain", "new"), FileCause::None);
  EXPECT_TRUE(fs::is_symlink(m_dir / "chain"));
  EXPECT_TRUE(fs::is_symlink(m_dir / "relative"));
  EXPECT_EQ(Read(m_dir / "real" / "target"), "new");

  // A link to a file not yet there creates that file.
  fs::create_symlink("real/later", m_dir / "dangling");
  ASSERT_EQ(Save(m_dir / "dangling", "made"), FileCause::None);
  EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
  EXPECT_EQ(Read(m_dir / "real" / "later"), "made");

  fs::create_symlink("loop", m_dir / "loop");
  EXPECT_EQ(Save(m_dir / "loop", "x"), FileCause::BadPath);
}

TEST_F(SaveFileTest, TheTargetKeepsItsPermissionsAndANewFileFollowsTheUmask) {
  const fs::path path = m_dir / "kept";
  Put(path, "old");
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(Save(path, "new"), FileCause::None);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const mode_t old = ::umask(027);
  const FileCause cause = Save(m_dir / "fresh", "new");
  ::umask(old);
  ASSERT_EQ(cause, FileCause::None);
  ASSERT_EQ(::stat((m_dir / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SaveFileTest, ATargetLockedByAnotherProgramFailsWithASharingViolation) {
  const fs::path path = m_dir / "locked";
  Put(path, "theirs\r\n");
  // flock belongs to an open file description, so a second one of this process stands for
  // another program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(Save(path, "ours\r\n"), FileCause::SharingViolation);
  EXPECT_EQ(static_cast<int>(FileCause::SharingViolation), 11);
  EXPECT_EQ(Read(path), "theirs\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"locked"});
  ::close(fd);
  EXPECT_EQ(Save(path, "ours\r\n"), FileCause::None);
}

TEST_F(SaveFileTest, PathsThatCannotBeWrittenFailWithTheirCause) {
  fs::create_directory(m_dir / "folder");
  Put(m_dir / "plain", "x");
  const struct {
    fs::path path;
    FileCause cause;
  } cases[] = {
      {m_dir / "missing" / "file", FileCause::BadPath},
      {m_dir / "plain" / "file", FileCause::BadPath},
      {m_dir / "folder", FileCause::AccessDenied},
      {"/dev/null", FileCause::Generic},
      {m_dir / std::string(300, 'n'), FileCause::BadPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(Save(c.path, "data"), c.cause);
  }
  EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "plain"}));
}

TEST_F(SaveFileTest, AFullDiskLeavesTheOldFileByteForByte) {
  const fs::path path = m_dir / "full";
  const std::string old = "2/3 2:05:09 PM  old line\r\n";
  Put(path, old);
  // A file size limit fails writes with EFBIG as a full disk fails them with ENOSPC.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const FileCause cause = Save(path, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(cause, FileCause::DiskFull);
  EXPECT_EQ(Read(path), old);
  EXPECT_EQ(Names(), std::vector<std::string>{"full"});
}

TEST_F(SaveFileTest, AFolderThatCannotBeWrittenFailsWithAccessDenied) {
  // Root writes any folder, so a child that drops to an ordinary user tries the save.
  const fs::path folder = m_dir / "readonly";
  fs::create_directory(folder);
  const fs::path path = folder / "log";
  Put(path, "old");
  ::chmod(m_dir.c_str(), 0755);
  ::chmod(path.c_str(), 0666);
  ::chmod(folder.c_str(), 0555);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(static_cast<int>(Save(path, "new")));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(FileCause::AccessDenied));
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"readonly"});
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(folder)) inside.push_back(entry.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{"log"});
  ::chmod(folder.c_str(), 0755);
}

TEST_F(SaveFileTest, WhatIsNotCommittedLeavesTheTargetAsItWas) {
  const fs::path path = m_dir / "kept";
  Put(path, "old");
  {
    SaveFile file;
    ASSERT_EQ(file.Open(path.string()), FileCause::None);
    ASSERT_EQ(file.Write(std::string(100000, 'n')), FileCause::None);
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept"});

  SaveFile unopened;
  EXPECT_EQ(unopened.Write("x"), FileCause::InvalidFile);
  EXPECT_EQ(unopened.Commit(), FileCause::InvalidFile);
}

TEST(FileCauseTest, ErrnoValuesMapToTheirClasses) {
  const struct {
    int nErrno;
    FileCause cause;
  } cases[] = {
      {0, FileCause::None},           {ENOENT, FileCause::BadPath},          {ENOTDIR, FileCause::BadPath},
      {EMFILE, FileCause::TooManyOpenFiles}, {EACCES, FileCause::AccessDenied}, {EROFS, FileCause::AccessDenied},
      {EIO, FileCause::HardIO},       {EWOULDBLOCK, FileCause::SharingViolation}, {ENOLCK, FileCause::LockViolation},
      {ENOSPC, FileCause::DiskFull},  {EDQUOT, FileCause::DiskFull},         {EINVAL, FileCause::Generic},
  };
  for (const auto& c : cases) EXPECT_EQ(kernel::FileCauseFromErrno(c.nErrno), c.cause) << c.nErrno;
  EXPECT_EQ(static_cast<int>(FileCause::DiskFull), 13);
  EXPECT_EQ(static_cast<int>(FileCause::AccessDenied), 5);
}

}  // namespace
