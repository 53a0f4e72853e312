/*
 * Saves files through SaveFile in a temporary folder and judges the result by what is on disk: the
 * bytes, the mode, the inode and the names left in the folder. Simple cases go through the
 * fixture's Save, which runs Open, Write and Commit and stops at the first error; tests that look
 * between those steps hold a SaveFile themselves. Cases that depend on missing rights run in a
 * forked child that gives up root. Some tests change state of the whole process, such as the
 * umask, the file size limit or XDG_CACHE_HOME, so the place where they put it back matters.
 */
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
using kernel::Result;
using kernel::SaveFile;

namespace {

// Success becomes 0, so a failed comparison prints the error number itself.
int ErrorOf(const Result<void>& result) { return result ? 0 : result.error().number; }

class SaveFileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running; with an empty m_dir its paths would be
  // relative to the working directory.
  void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
  // A test may leave the folder read-only; the folder's removal needs it writable again.
  void TearDown() override {
    // The error_code overload keeps a failure from throwing. TearDown runs before the fixture's
    // members are destroyed, so the mode is back before m_folder goes.
    std::error_code ec;
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  static std::string Read(const fs::path& path) { return kernel::testing::ReadFile(path); }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // when Put returns. Binary mode keeps \r\n as given.
  static void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  // 0, or the error number of the call that failed.
  static int Save(const fs::path& path, const std::string& text) {
    // On an early return the destructor discards the save, so what it made is gone before the
    // caller looks at the folder.
    SaveFile file;
    if (const Result<void> opened = file.Open(path.string()); !opened) return opened.error().number;
    if (const Result<void> written = file.Write(text); !written) return written.error().number;
    return ErrorOf(file.Commit());
  }

  // The names in the folder, so that a test sees no new file was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before m_dir, which is initialised from it.
  const kernel::testing::TempFolder m_folder{"orsap-save"};
  const fs::path m_dir = m_folder.Path();
};

TEST_F(SaveFileTest, WritesExactlyTheBytesAndReplacesWhatWasThere) {
  const fs::path path = m_dir / "log.txt";
  ASSERT_EQ(Save(path, "a\r\nb\tc\r\n"), 0);
  EXPECT_EQ(Read(path), "a\r\nb\tc\r\n");
  // Three bytes over eight: a tail of the longer text would show if the old file were overwritten
  // without being cut.
  ASSERT_EQ(Save(path, "x\r\n"), 0);
  EXPECT_EQ(Read(path), "x\r\n");
  ASSERT_EQ(Save(path, ""), 0);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(Names(), std::vector<std::string>{"log.txt"});
}

// The numbered lines make 228890 bytes and the run of z brings that to 428890. In steps of 777
// that is 552 writes, the last one clipped by substr to 763 bytes, so a lost, doubled or swapped
// piece changes the text.
TEST_F(SaveFileTest, DataLargerThanTheBufferArrivesWhole) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\r\n";
  text += std::string(200000, 'z');
  const fs::path path = m_dir / "big";
  SaveFile file;
  ASSERT_TRUE(file.Open(path.string()));
  for (std::size_t i = 0; i < text.size(); i += 777) ASSERT_TRUE(file.Write(std::string_view(text).substr(i, 777)));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Read(path), text);
}

TEST_F(SaveFileTest, AnyCharactersInTheNameAreTakenAsTheyStand) {
  for (const std::string name : {"-n leading dash", "quotes ' and \"", "non-ASCII \xC3\xBC\xE2\x82\xAC", "*.*", "semi;colon #%"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Save(m_dir / name, name), 0);
    EXPECT_EQ(Read(m_dir / name), name);
  }
  // Five different names must give five files; a name read as a pattern or changed on the way
  // would alter the count.
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(SaveFileTest, ASymbolicLinkIsFollowedToItsFile) {
  fs::create_directory(m_dir / "real");
  Put(m_dir / "real" / "target", "old");
  // A relative link counts from the folder that holds it, not from the working directory. The next
  // link is absolute and points to this one, so the save has two steps to follow.
  fs::create_symlink("real/target", m_dir / "relative");
  fs::create_symlink(m_dir / "relative", m_dir / "chain");
  ASSERT_EQ(Save(m_dir / "chain", "new"), 0);
  // A rename onto the link's own name would put a plain file in its place and leave real/target
  // old.
  EXPECT_TRUE(fs::is_symlink(m_dir / "chain"));
  EXPECT_TRUE(fs::is_symlink(m_dir / "relative"));
  EXPECT_EQ(Read(m_dir / "real" / "target"), "new");

  // A link to a file not yet there creates that file.
  fs::create_symlink("real/later", m_dir / "dangling");
  ASSERT_EQ(Save(m_dir / "dangling", "made"), 0);
  EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
  EXPECT_EQ(Read(m_dir / "real" / "later"), "made");

  fs::create_symlink("loop", m_dir / "loop");
  EXPECT_EQ(Save(m_dir / "loop", "x"), ELOOP);
}

TEST_F(SaveFileTest, TheTargetKeepsItsPermissionsAndANewFileFollowsTheUmask) {
  const fs::path path = m_dir / "kept";
  Put(path, "old");
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(Save(path, "new"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file starts from 0666, and 0666 without the bits of 027 is 0640.
  const mode_t old = ::umask(027);
  // The result is checked only after the umask is back, since a failed ASSERT leaves the test at
  // once.
  const int error = Save(m_dir / "fresh", "new");
  ::umask(old);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(::stat((m_dir / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SaveFileTest, ATargetLockedByAnotherProgramFailsAsTheLockDoes) {
  const fs::path path = m_dir / "locked";
  Put(path, "theirs\r\n");
  // flock belongs to an open file description, so a second one of this process stands for
  // another program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  SaveFile file;
  const Result<void> opened = file.Open(path.string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().number, EWOULDBLOCK);
  EXPECT_STREQ(opened.error().operation, "flock");
  EXPECT_EQ(Read(path), "theirs\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"locked"});
  ::close(fd);
  // Closing the descriptor freed the other lock. The failed SaveFile is still alive here, so this
  // also shows that it kept no lock of its own.
  EXPECT_EQ(Save(path, "ours\r\n"), 0);
}

TEST_F(SaveFileTest, PathsThatCannotBeWrittenFailWithTheirError) {
  fs::create_directory(m_dir / "folder");
  Put(m_dir / "plain", "x");
  // In order: a missing parent, a parent that is a plain file, a folder as the target, a device
  // instead of a regular file, and a name of 300 bytes where Linux file systems commonly allow
  // 255.
  const struct {
    fs::path path;
    int error;
  } cases[] = {
      {m_dir / "missing" / "file", ENOENT},
      {m_dir / "plain" / "file", ENOTDIR},
      {m_dir / "folder", EISDIR},
      {"/dev/null", EINVAL},
      {m_dir / std::string(300, 'n'), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(Save(c.path, "data"), c.error);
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
  // SIGXFSZ would end the process by default; ignored, it lets the write return EFBIG.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privilege. The 100000 bytes then
  // fail after at most 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int error = Save(path, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(Read(path), old);
  EXPECT_EQ(Names(), std::vector<std::string>{"full"});
}

// Runs the save in a child that is an ordinary user (root may write any folder and give any
// file any owner); its exit status is the error number, 0 when it succeeded.
int SaveAsOrdinaryUser(const fs::path& path, const std::string& text) {
  // Leaves the child with _exit, so neither the fixture's cleanup nor the rest of the test run
  // happens twice. A result of -1 means that the fork failed or the child did not exit normally.
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. 100 and 101
    // mark failures of the helper's own conditions, apart from the errors the tests expect.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    SaveFile file;
    Result<void> result = file.Open(path.string());
    // Checked only after a successful Open, so that the error of a failed one still reaches the
    // caller.
    if (result && file.Method() != kernel::SaveMethod::InPlace) ::_exit(101);
    if (result) result = file.Write(text);
    if (result) result = file.Commit();
    ::_exit(ErrorOf(result));
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a rename could change about a file. Size and times are left out, as a save in place changes
// them too.
struct Identity {
  ino_t inode;
  nlink_t links;
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode};
}

// Where a rename would change what the file is, it is written in place, keeps its inode, links,
// owner and mode, and the copy of its old content is gone afterwards.
TEST_F(SaveFileTest, AFileThatARenameWouldChangeIsWrittenInPlace) {
  // The cache is open to everyone and m_dir can be passed through, so the ordinary user can reach
  // the files and keep the copy of the old content.
  const fs::path cache = m_dir / "cache";
  fs::create_directory(cache);
  ::chmod(cache.c_str(), 0777);
  ::chmod(m_dir.c_str(), 0755);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const fs::path locked = m_dir / "locked";  // a folder nobody may create files in
  const fs::path sticky = m_dir / "sticky";  // a shared folder, the file someone else's
  const fs::path linked = m_dir / "linked";  // a file with a second name
  for (const fs::path& folder : {locked, sticky, linked}) fs::create_directory(folder);
  // Longer than the new text, so a save in place that did not cut the file would leave a tail.
  Put(locked / "log", "old content, longer than the new\r\n");
  Put(sticky / "log", "old\r\n");
  Put(linked / "log", "old\r\n");
  // The file goes to the ordinary user and its folder is open to all, so only the second name
  // speaks against a rename, which would leave other-name with the old bytes.
  fs::create_hard_link(linked / "log", linked / "other-name");
  ::chmod(sticky.c_str(), 01777);
  ::chown((linked / "log").c_str(), 65534, 65534);
  ::chmod(linked.c_str(), 0777);
  for (const fs::path& folder : {locked, sticky, linked}) ::chmod((folder / "log").c_str(), 0666);
  ::chmod(locked.c_str(), 0555);

  for (const fs::path& folder : {locked, sticky, linked}) {
    SCOPED_TRACE(folder.string());
    const fs::path path = folder / "log";
    const Identity before = IdentityOf(path);
    EXPECT_EQ(SaveAsOrdinaryUser(path, "new\r\n"), 0);
    EXPECT_EQ(Read(path), "new\r\n");
    EXPECT_EQ(IdentityOf(path), before);
  }
  EXPECT_EQ(Read(linked / "other-name"), "new\r\n");
  // is_empty throws for a missing folder, so this shows both that the folder for the copy was made
  // and that nothing stayed in it.
  EXPECT_TRUE(fs::is_empty(cache / "ormel"));
  ::chmod(locked.c_str(), 0755);
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(SaveFileTest, AFailedSaveInPlaceLeavesTheOldContentByteForByte) {
  const fs::path cache = m_dir / "cache";
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const fs::path path = m_dir / "log";
  const std::string old = "2/3 2:05:09 PM  old line\r\n";
  Put(path, old);
  // The second name alone forces the save in place, so no other user is needed here.
  fs::create_hard_link(path, m_dir / "other-name");
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  SaveFile file;
  ASSERT_TRUE(file.Open(path.string()));
  EXPECT_EQ(file.Method(), kernel::SaveMethod::InPlace);
  // Passes whatever the size, because an in-place save only collects its bytes until Commit.
  ASSERT_TRUE(file.Write(std::string(100000, 'x')));
  // Lowered only now, so that the failure falls into Commit. The old content is 26 bytes, well
  // under the 4096 allowed, so the limit does not stop it from being put back.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int error = ErrorOf(file.Commit());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(Read(path), old);
  EXPECT_TRUE(fs::is_empty(cache / "ormel"));
  ::unsetenv("XDG_CACHE_HOME");
}

// The counterpart of the in-place tests: one name, the user's own file and a writable folder, so a
// rename loses nothing once the mode is carried over.
TEST_F(SaveFileTest, AFileThatKeepsItsIdentityIsReplacedByARename) {
  const fs::path path = m_dir / "own";
  Put(path, "old");
  ::chmod(path.c_str(), 0640);
  SaveFile file;
  ASSERT_TRUE(file.Open(path.string()));
  EXPECT_EQ(file.Method(), kernel::SaveMethod::Rename);
  ASSERT_TRUE(file.Write("new"));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
}

TEST_F(SaveFileTest, ANewFileInAFolderThatCannotBeWrittenFailsWithAccessDenied) {
  // With no file there yet, nothing can be written in place either. m_dir is opened to others so
  // that the refusal comes from this folder and not from the way to it.
  const fs::path folder = m_dir / "readonly";
  fs::create_directory(folder);
  ::chmod(m_dir.c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  EXPECT_EQ(SaveAsOrdinaryUser(folder / "log", "new"), EACCES);
  EXPECT_TRUE(fs::is_empty(folder));
  ::chmod(folder.c_str(), 0755);
}

TEST_F(SaveFileTest, WhatIsNotCommittedLeavesTheTargetAsItWas) {
  const fs::path path = m_dir / "kept";
  Put(path, "old");
  {
    // Leaves the scope without Commit, so the destructor has to remove the new file, whatever part
    // of the data has reached it.
    SaveFile file;
    ASSERT_TRUE(file.Open(path.string()));
    ASSERT_TRUE(file.Write(std::string(100000, 'n')));
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept"});

  SaveFile unopened;
  // Write reports this without recording a failure, so the EBADF from Commit below is its own
  // answer and not a repeated one.
  EXPECT_EQ(ErrorOf(unopened.Write("x")), EBADF);
  EXPECT_EQ(ErrorOf(unopened.Commit()), EBADF);
}

}  // namespace
