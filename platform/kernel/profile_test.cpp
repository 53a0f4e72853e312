#include "platform/kernel/profile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>
#include <filesystem>
#include <fstream>

#include "platform/kernel/paths.h"
#include "platform/kernel/tick.h"
#include "testing/test_folders.h"

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(m_folders.ConfigFolder()); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(m_folders.ConfigFolder() / name, std::ios::binary) << text;
  }
  kernel::testing::ScopedConfigFolders m_folders;
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesDefault) {
  EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"), 7);
  Write("ORSAP.INI", "[OTHER]\nQUERYTIMEOUT=3\n[CLIENT]\nSOMETHING=4\n");
  EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"), 7);
}

TEST_F(ProfileTest, ValuesParseLikeTheOriginalCall) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"3", 3}, {" 12 ", 12}, {"12abc", 12}, {"abc", 0}, {"-5", -5}, {"+4", 4},
      {"0x1F", 31}, {"\"9\"", 9}, {"", 7}, {"4294967297", 1}, {"0", 0},
  };
  for (const auto& c : cases) {
    Write("ORSAP.INI", std::string("; comment\r\n[client]\r\nquerytimeout = ") + c.value + "\r\n");
    EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"), c.expected) << c.value;
  }
}

// A value read at every query is named once, with the number it gives; a number is not named.
TEST_F(ProfileTest, AValueThatIsNotANumberIsNamedOnceWithTheNumberItGives) {
  static std::vector<std::string> s_reported;
  s_reported.clear();
  kernel::SetProfileReporter([](const char* line) { s_reported.emplace_back(line); });
  const std::string file = (m_folders.ConfigFolder() / "ORSAP.INI").string();
  Write("ORSAP.INI", "[CLIENT]\nQUERYTIMEOUT=seven\nMAXSERVERS=12 servers\nGOOD=0x10\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"), 0);
    EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "MAXSERVERS", 7, "ORSAP.INI"), 12);
    EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "GOOD", 7, "ORSAP.INI"), 16);
  }
  kernel::SetProfileReporter(nullptr);
  const std::vector<std::string> expected = {
      "Settings file " + file + ": QUERYTIMEOUT=seven in [CLIENT] is not a number; 0 is used",
      "Settings file " + file + ": MAXSERVERS=12 servers in [CLIENT] is not a number; 12 is used",
  };
  EXPECT_EQ(s_reported, expected);
}

TEST_F(ProfileTest, FirstSectionAndKeyWinAndNameCaseIsFound) {
  Write("orsap.ini", "[CLIENT]\nQUERYTIMEOUT=1\nQUERYTIMEOUT=2\n[CLIENT]\nQUERYTIMEOUT=3\n");
  EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"), 1);
  EXPECT_EQ(kernel::GetPrivateProfileString("Client", "Missing", "ORSAP.INI"), std::nullopt);
}

// What stands in a settings file's place must never stall or exhaust the program that reads
// it: each such file reads as missing and is reported once.
TEST_F(ProfileTest, OnlyARegularFileOfBoundedSizeIsRead) {
  static std::vector<std::string> s_reported;
  s_reported.clear();
  kernel::SetProfileReporter([](const char* line) { s_reported.emplace_back(line); });
  const auto file = m_folders.ConfigFolder() / "ORSAP.INI";
  const auto read = [] { return kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"); };

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, read);
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Opening the writing end releases a reader stuck in the FIFO, so the test can end.
    ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
    ADD_FAILURE() << "a FIFO in the file's place stalled the reader";
  }
  EXPECT_EQ(pending.get(), 7);
  std::filesystem::remove(file);

  std::filesystem::create_symlink("/dev/zero", file);
  EXPECT_EQ(read(), 7);
  std::filesystem::remove(file);

  std::ofstream(file) << "[CLIENT]\nQUERYTIMEOUT=3\n;" << std::string(kernel::kMaxProfileSize, 'x') << "\n";
  EXPECT_EQ(read(), 7);
  ASSERT_EQ(s_reported.size(), 3u);
  for (const auto& line : s_reported) {
    EXPECT_NE(line.find(file.string() + " refused: "), std::string::npos) << line;
  }

  // A regular file that opens but cannot be read is refused too, not taken as an empty one.
  std::filesystem::remove(file);
  std::filesystem::create_symlink("/proc/self/mem", file);
  EXPECT_EQ(read(), 7);
  ASSERT_EQ(s_reported.size(), 4u);
  EXPECT_NE(s_reported.back().find(file.string() + " refused: "), std::string::npos) << s_reported.back();

  // A link to a regular file is read as that file, and nothing is reported for it.
  std::filesystem::remove(file);
  std::ofstream(m_folders.Root() / "target.ini") << "[CLIENT]\nQUERYTIMEOUT=3\n";
  std::filesystem::create_symlink(m_folders.Root() / "target.ini", file);
  EXPECT_EQ(read(), 3);
  EXPECT_EQ(s_reported.size(), 4u);
  kernel::SetProfileReporter(nullptr);
}

// The tick count is the monotonic clock's milliseconds, cut to 32 bits: read between two
// readings of that clock it lies between them, and it moves on as that clock does.
TEST(TickTest, CountsTheMonotonicClocksMilliseconds) {
  const auto millis = [] {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  };
  for (int round = 0; round < 3; ++round) {
    const std::uint32_t before = millis();
    const std::uint32_t tick = kernel::GetTickCount();
    const std::uint32_t after = millis();
    EXPECT_LE(static_cast<std::uint32_t>(tick - before), static_cast<std::uint32_t>(after - before)) << tick;
    // Waits for the clock's next millisecond, which the tick count must follow.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (millis() == after && std::chrono::steady_clock::now() < bound) {
    }
    const std::uint32_t later = kernel::GetTickCount();
    EXPECT_GT(static_cast<std::uint32_t>(later - tick), 0u);
    EXPECT_LE(static_cast<std::uint32_t>(later - tick), static_cast<std::uint32_t>(millis() - before));
  }
}

}  // namespace
