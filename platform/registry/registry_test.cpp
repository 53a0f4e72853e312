/*
 * Drives the registry store through its public calls and checks the results against the two files
 * that m_folders names. SetText and Query wrap writing and reading, and several tests then read
 * the file's text directly, so both the answers and the stored form are pinned. Later tests cover
 * refused writes, a symbolic link, a damaged file and locale fallbacks. The last three run writers
 * at once or kill one midway, with forked children reporting only through their exit status or the
 * file itself.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testing/test_folders.h"
#include "testing/wait.h"

namespace registry {
namespace {

using kernel::testing::ReadFile;
using kernel::testing::WriteFile;

// Stores the text with its closing zero counted in the size, so "12" is three bytes. Query hands
// that zero back, which is why the expected strings carry explicit lengths.
Status SetText(HKEY key, std::string_view name, std::string_view text) {
  const std::string data = std::string(text) + '\0';
  return SetValue(key, name, REG_SZ, data.data(), data.size());
}

// The value's bytes, or nothing when the query fails.
std::optional<std::string> Query(HKEY key, std::string_view name, std::uint32_t* type = nullptr) {
  std::size_t size = 0;
  // With null data this call yields only the size and the type, so the buffer below can be made to
  // fit.
  if (QueryValue(key, name, type, nullptr, &size) != Status::Success) return std::nullopt;
  std::string data(size, '\0');
  // Another writer may change the value between the two calls. A longer value makes this call fail
  // and the result is nothing; a shorter one is trimmed by the resize.
  if (QueryValue(key, name, type, data.data(), &size) != Status::Success) return std::nullopt;
  data.resize(size);
  return data;
}

// Waits until the condition holds, for at most a generous bound.
bool WaitFor(const std::function<bool()>& condition) {
  return testing_support::WaitFor(condition, std::chrono::seconds(60));
}

class RegistryTest : public ::testing::Test {
 protected:
  kernel::testing::ScopedConfigFolders m_folders;
};

TEST_F(RegistryTest, RootsLiveInTheirFiles) {
  EXPECT_EQ(RootFilePath(HKEY_CURRENT_USER), m_folders.UserFile().string());
  EXPECT_EQ(RootFilePath(HKEY_LOCAL_MACHINE), m_folders.SystemFile().string());
  ::unsetenv("XDG_CONFIG_DIRS");
  // The path is worked out anew on each call, so dropping the variable shows at once as the
  // default folder.
  EXPECT_EQ(RootFilePath(HKEY_LOCAL_MACHINE), "/etc/xdg/ormel/system.reg");
}

TEST_F(RegistryTest, CreateMakesTheKeyAndItsParentsAndStoresTypedValues) {
  HKEY key = nullptr;
  ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, "Software\\ORMEL\\Tessaly\\CurrentVersion", &key), Status::Success);
  HKEY probe = nullptr;
  // The lower-case spelling must match, and the key found is a parent that was created only on the
  // way to CurrentVersion.
  ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "software\\ormel", &probe), Status::Success);
  CloseKey(probe);
  EXPECT_EQ(OpenKey(key, "Trace Options", &probe), Status::NotFound);
  EXPECT_EQ(Query(key, "Level"), std::nullopt);

  const std::uint32_t five = 5;
  EXPECT_EQ(SetValue(key, "Level", REG_DWORD, &five, sizeof five), Status::Success);
  EXPECT_EQ(SetText(key, "Mask", "12"), Status::Success);
  // The data starts with a zero byte, so the store has to go by the size and not stop at the zero.
  EXPECT_EQ(SetValue(key, "Blob", REG_BINARY, "\x00\xff", 2), Status::Success);
  EXPECT_EQ(SetText(key, "line\nbreak", "x"), Status::InvalidParameter);

  std::uint32_t type = 0;
  // The number 5 comes back as four bytes, lowest first. The length 4 is needed because a string
  // built from the bare literal would end at its first zero.
  EXPECT_EQ(Query(key, "level", &type), std::string("\x05\0\0\0", 4));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Query(key, "Mask", &type), std::string("12\0", 3));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Query(key, "Blob", &type), std::string("\x00\xff", 2));

  char small[2];
  std::size_t size = sizeof small;
  // The buffer holds two bytes and "12" with its zero needs three, so the call fails but still
  // reports 3.
  EXPECT_EQ(QueryValue(key, "Mask", nullptr, small, &size), Status::MoreData);
  EXPECT_EQ(size, 3u);
  CloseKey(key);

  const std::string text = ReadFile(m_folders.SystemFile());
  // Pins the text form: the header keeps the spelling used at creation, values follow in the order
  // they were set, a number takes eight hex digits, and a string is written without its closing
  // zero.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\ORMEL\\Tessaly\\CurrentVersion]\n"
                      "\"Level\"=dword:00000005\n\"Mask\"=\"12\"\n\"Blob\"=hex:00,ff\n"),
            std::string::npos)
      << text;
}

TEST_F(RegistryTest, KeysOpenedForQueryDoNotWrite) {
  HKEY key = nullptr;
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, "Software", &key), Status::Success);
  CloseKey(key);
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, "Software", &key), Status::Success);
  EXPECT_EQ(SetText(key, "x", "1"), Status::AccessDenied);
  HKEY sub = nullptr;
  // The right to write comes from the handle, not the file: the same user created Software a
  // moment ago.
  EXPECT_EQ(CreateKey(key, "Sub", &sub), Status::AccessDenied);
  CloseKey(key);
}

TEST_F(RegistryTest, CreateFailsWhereTheFileCannotBeWritten) {
  // A folder inside a regular file can be made by nobody, root included.
  WriteFile(m_folders.Root() / "plain", "x");
  ::setenv("XDG_CONFIG_DIRS", (m_folders.Root() / "plain").c_str(), 1);
  HKEY key = nullptr;
  EXPECT_EQ(CreateKey(HKEY_LOCAL_MACHINE, "Software\\ORMEL\\Tessaly\\CurrentVersion", &key), Status::AccessDenied);
  // A file that cannot exist reads as an empty root, so the answer is NotFound and not an access
  // error.
  EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "Software", &key), Status::NotFound);

  // Permission bits do not hold root back, so this half would fail when run as root.
  if (::geteuid() != 0) {
    WriteFile(m_folders.UserFile(), "[HKEY_CURRENT_USER\\Software]\n");
    std::filesystem::permissions(m_folders.UserFile().parent_path(), std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_exec);
    // The key already exists, yet CreateKey promises full access and must refuse when the folder
    // allows no new file. Opening for query still works.
    EXPECT_EQ(CreateKey(HKEY_CURRENT_USER, "Software", &key), Status::AccessDenied);
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, "Software", &key), Status::Success);
    CloseKey(key);
    // Gives the write permission back so that the folder's contents can be removed again.
    std::filesystem::permissions(m_folders.UserFile().parent_path(), std::filesystem::perms::owner_all);
  }
}

// People who keep their settings in a dotfiles checkout link user.reg there: a write goes
// through the link, atomically, and the link stays.
TEST_F(RegistryTest, AWriteGoesThroughASymbolicLinkToItsTarget) {
  const auto dotfiles = m_folders.Root() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(m_folders.UserFile().parent_path());
  WriteFile(dotfiles / "user.reg", "[HKEY_CURRENT_USER\\Software]\n\"Kept\"=\"yes\"\n");
  // A relative link is resolved from the link's own folder, so this works only while the folder of
  // user.reg lies two levels below Root.
  std::filesystem::create_symlink("../../dotfiles/user.reg", m_folders.UserFile());
  HKEY key = nullptr;
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, "Software", &key), Status::Success);
  EXPECT_EQ(SetText(key, "Added", "1"), Status::Success);
  CloseKey(key);
  // Renaming a new file over the link's own path would have turned the link into a regular file
  // and left the checkout stale.
  EXPECT_TRUE(std::filesystem::is_symlink(m_folders.UserFile()));
  const std::string text = ReadFile(dotfiles / "user.reg");
  EXPECT_NE(text.find("\"Added\"=\"1\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Kept\"=\"yes\""), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dotfiles / "user.reg.new"));
}

TEST_F(RegistryTest, DamagedFileIsReadForWhatParsesAndNeverReplaced) {
  // The header and the first value parse; the LogFontSize line and the junk after it do not.
  const std::string damaged =
      "[HKEY_CURRENT_USER\\Software\\ORMEL\\Tessaly\\Untitled]\n"
      "\"LogFont\"=\"Courier New\"\n"
      "\"LogFontSize\"=what is this\n"
      "\x01\x02 binary junk \xff\n";
  WriteFile(m_folders.UserFile(), damaged);
  HKEY key = nullptr;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, "Software\\ORMEL\\Tessaly\\Untitled", &key), Status::Success);
  EXPECT_EQ(Query(key, "LogFont"), std::string("Courier New\0", 12));
  EXPECT_EQ(Query(key, "LogFontSize"), std::nullopt);
  CloseKey(key);

  // Succeeds because the key is already there and nothing has to be written. Creating
  // Software\Other below needs a write and gets BadFile.
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, "Software\\ORMEL\\Tessaly\\Untitled", &key), Status::Success);
  EXPECT_EQ(SetText(key, "LogFontSize", "10"), Status::BadFile);
  // Refused although this very text is already stored.
  EXPECT_EQ(SetText(key, "LogFont", "Courier New"), Status::BadFile);
  CloseKey(key);
  EXPECT_EQ(CreateKey(HKEY_CURRENT_USER, "Software\\Other", &key), Status::BadFile);
  EXPECT_EQ(ReadFile(m_folders.UserFile()), damaged);
}

TEST_F(RegistryTest, InternationalAnswersFromTheLocaleWhereTheFileIsSilent) {
  const char* old = ::getenv("LC_ALL");
  // Copied into a string because the pointer from getenv may not outlive the setenv below.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("LC_ALL", "C", 1);
  HKEY key = nullptr;
  // The key opens although this test has stored nothing under it.
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, "Control Panel\\International", &key), Status::Success);
  std::uint32_t type = 0;
  EXPECT_EQ(Query(key, "sShortDate", &type), std::string("MM/dd/yy\0", 9));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Query(key, "iTime"), std::string("1\0", 2));
  // An empty text is still a value, one zero byte long, unlike sCountry, which is not a date or
  // time value and is not found.
  EXPECT_EQ(Query(key, "s1159"), std::string("\0", 1));
  EXPECT_EQ(Query(key, "sCountry"), std::nullopt);
  CloseKey(key);

  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, "Control Panel\\International", &key), Status::Success);
  EXPECT_EQ(SetText(key, "sShortDate", "yyyy-MM-dd"), Status::Success);
  EXPECT_EQ(Query(key, "sShortDate"), std::string("yyyy-MM-dd\0", 11));
  // Storing sShortDate creates the key in the file, but values it lacks still come from the locale
  // one by one.
  EXPECT_EQ(Query(key, "sTime"), std::string(":\0", 2));
  CloseKey(key);
  if (saved) {
    ::setenv("LC_ALL", saved->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

// Four processes each add 40 values spread over three shared keys. The names are unique, as in
// w2v7, so a change overwritten by another process's older copy of the file shows up as a missing
// name among the 160.
TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValues = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A failed expectation in the child would not reach the parent's test result, so failures
      // are counted and turned into the exit status. Leaving with _exit also keeps the child from
      // running the fixture's cleanup.
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY key = nullptr;
        if (CreateKey(HKEY_CURRENT_USER, "Software\\ORMEL\\Tessaly\\Writer" + std::to_string(i % 3), &key) !=
            Status::Success) {
          ++failures;
          continue;
        }
        const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
        failures += SetText(key, name, name) == Status::Success ? 0 : 1;
        CloseKey(key);
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      HKEY key = nullptr;
      ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, "Software\\ORMEL\\Tessaly\\Writer" + std::to_string(i % 3), &key),
                Status::Success);
      const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
      EXPECT_EQ(Query(key, name), name + '\0');
      CloseKey(key);
    }
  }
}

TEST_F(RegistryTest, ConcurrentWritersFromSeveralThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      HKEY key = nullptr;
      // A failed ASSERT leaves only this lambda; the thread ends early and the reading loop below
      // then finds its values missing.
      ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, "Software\\Threads", &key), Status::Success);
      for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(SetText(key, "t" + std::to_string(t) + "v" + std::to_string(i), "x"), Status::Success);
      }
      CloseKey(key);
    });
  }
  for (std::thread& t : threads) t.join();
  HKEY key = nullptr;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, "Software\\Threads", &key), Status::Success);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_TRUE(Query(key, "t" + std::to_string(t) + "v" + std::to_string(i)).has_value());
    }
  }
  CloseKey(key);
}

TEST_F(RegistryTest, KillDuringAWriteNeverTearsTheFile) {
  // Each round the child rewrites a large value and a counter as fast as it can and is killed
  // once it has been seen to write; whatever the file holds then must parse whole.
  std::string blob(200000, '\0');
  for (int round = 0; round < 10; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY key = nullptr;
      if (CreateKey(HKEY_CURRENT_USER, "Software\\Stress", &key) != Status::Success) ::_exit(1);
      for (int i = 0;; ++i) {
        // The whole blob is one repeated byte, so a mixture of two writes would show as differing
        // bytes.
        std::fill(blob.begin(), blob.end(), static_cast<char>(i));
        SetValue(key, "Blob", REG_BINARY, blob.data(), blob.size());
        // Written after the blob, so a count that can be read means a blob is stored too. The loop
        // has no exit; only the kill ends it.
        SetText(key, "Count", std::to_string(round * 1000000 + i));
      }
    }
    HKEY key = nullptr;
    const bool bSeen = WaitFor([&] {
      // In the first round the key may not exist yet, so opening is retried until it succeeds and
      // the handle is then kept.
      if (!key && OpenKey(HKEY_CURRENT_USER, "Software\\Stress", &key) != Status::Success) return false;
      const std::optional<std::string> count = Query(key, "Count");
      // The round's offset rules out counts left by earlier rounds: round 2 waits for 2000003,
      // while round 1 left values just above 1000000. The remainder shifts the moment of the kill
      // between rounds.
      return count && std::atoi(count->c_str()) >= round * 1000000 + 1 + round % 3;
    });
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked only after the child is killed and reaped, so a failure here leaves no writer
    // running.
    ASSERT_TRUE(bSeen);

    const ParsedRegFile parsed = ParseRegFile(ReadFile(m_folders.UserFile()));
    ASSERT_TRUE(parsed.bClean) << "round " << round;
    const RegKey* stored = parsed.tree.FindKey("HKEY_CURRENT_USER\\Software\\Stress");
    ASSERT_NE(stored, nullptr);
    const RegValue* value = stored->FindValue("Blob");
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->data.size(), blob.size());
    EXPECT_EQ(value->data.find_first_not_of(value->data[0]), std::string::npos);
    // The lock died with the writer: the next write goes through.
    HKEY writable = nullptr;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, "Software\\Stress", &writable), Status::Success);
    EXPECT_EQ(SetText(writable, "After", "kill"), Status::Success);
    CloseKey(writable);
    CloseKey(key);
  }
}

}  // namespace
}  // namespace registry
