#include "platform/kernel/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/kernel/paths.h"
#include "platform/kernel/test_folders.h"
#include "platform/kernel/tick.h"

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

TEST_F(ProfileTest, FirstSectionAndKeyWinAndNameCaseIsFound) {
  Write("orsap.ini", "[CLIENT]\nQUERYTIMEOUT=1\nQUERYTIMEOUT=2\n[CLIENT]\nQUERYTIMEOUT=3\n");
  EXPECT_EQ(kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI"), 1);
  EXPECT_EQ(kernel::GetPrivateProfileString("Client", "Missing", "ORSAP.INI"), std::nullopt);
}

TEST(TickTest, CountsMillisecondsForward) {
  const std::uint32_t a = kernel::GetTickCount();
  const std::uint32_t b = kernel::GetTickCount();
  EXPECT_LT(static_cast<std::uint32_t>(b - a), 1000u);
}

}  // namespace
