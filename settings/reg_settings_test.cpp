/*
 * Tests the settings store against registry files in the test's own configuration folders. Some
 * tests go through the store both ways; others read the file's text to see what a write left
 * there, or prepare the registry or the file beforehand to see how the store copes. Whatever a
 * test prepares must be in place before it constructs CRegSettings, because the constructor
 * already opens or creates the key.
 */
#include "settings/reg_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/test_folders.h"

namespace {

// A file that cannot be opened gives empty text, so Contains then reports false instead of failing
// on its own.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Contains(const std::filesystem::path& path, const std::string& text) {
  return ReadFile(path).find(text) != std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so the folders object is not shared
// between tests.
class RegSettingsTest : public ::testing::Test {
 protected:
  kernel::testing::ScopedConfigFolders m_folders;
};

TEST_F(RegSettingsTest, ConstructorChoosesTheKey) {
  EXPECT_EQ(g_strProductKey, "Software\\ORMEL\\Tessaly");
  // Each header text runs on into the value line, so a match proves that the value stands directly
  // under the expected key and not merely somewhere in the file.
  const struct {
    HKEY root;
    const char* path;
    std::string header;
    bool bUser;
  } cases[] = {
      {HKEY_CURRENT_USER, nullptr, "[HKEY_CURRENT_USER\\Software\\ORMEL\\Tessaly]\n\"v\"=\"x\"\n", true},
      {HKEY_LOCAL_MACHINE, nullptr, "[HKEY_LOCAL_MACHINE\\Software\\ORMEL\\Tessaly\\CurrentVersion]\n\"v\"=\"x\"\n",
       false},
      {HKEY_CURRENT_USER, "Control Panel", "[HKEY_CURRENT_USER\\Control Panel]\n\"v\"=\"x\"\n", true},
      {HKEY_LOCAL_MACHINE, "Software\\Other", "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"v\"=\"x\"\n", false},
  };
  for (const auto& c : cases) {
    CRegSettings settings(c.root, c.path);
    EXPECT_TRUE(settings.WriteString(nullptr, "v", "x"));
    // The settings object is still alive here, so the write has to be in the file by the time
    // WriteString returns, not only once the key is closed.
    EXPECT_TRUE(Contains(c.bUser ? m_folders.UserFile() : m_folders.SystemFile(), c.header)) << c.header;
  }
}

TEST_F(RegSettingsTest, FirstStartCreatesTheMachineKeyButReadingCreatesNoSection) {
  {
    // The inner scope destroys the object, and so closes its key, before the file is examined.
    CRegSettings settings(HKEY_LOCAL_MACHINE, nullptr);
    EXPECT_EQ(settings.ReadString("Trace Options", "Level", ""), "");
    EXPECT_EQ(settings.ReadString("Trace Options", "Mask", ""), "");
  }
  const std::string text = ReadFile(m_folders.SystemFile());
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\ORMEL\\Tessaly\\CurrentVersion]"), std::string::npos);
  // Reading opens a section without creating it; had ReadString used CreateKey as WriteString
  // does, the section's name would appear here.
  EXPECT_EQ(text.find("Trace Options"), std::string::npos);
}

TEST_F(RegSettingsTest, ValuesOfAnyTypeReadAsTheirBytesUpToTheFirstZero) {
  {
    HKEY key = nullptr;
    ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\ORMEL\\Tessaly\\CurrentVersion\\Trace Options", &key),
              registry::Status::Success);
    // The number is stored as the bytes 05 00 00 00, so reading it as text stops after the first
    // byte. That byte is a control character and not the digit '5', which is why atoi gives 0 for
    // "Level" but 5 for "Mask".
    const std::uint32_t five = 5;
    registry::SetValue(key, "Level", registry::REG_DWORD, &five, sizeof five);
    registry::SetValue(key, "Mask", registry::REG_SZ, "5", 2);
    registry::SetValue(key, "Empty", registry::REG_SZ, "", 1);
    // Two bytes without a terminator: the text ends only because ReadString keeps a zero behind
    // the data.
    registry::SetValue(key, "NoZero", registry::REG_BINARY, "ab", 2);
    registry::CloseKey(key);
  }
  CRegSettings settings(HKEY_LOCAL_MACHINE, nullptr);
  EXPECT_EQ(settings.ReadString("Trace Options", "Level", ""), "\x05");
  EXPECT_EQ(std::atoi(settings.ReadString("Trace Options", "Level", "").c_str()), 0);
  EXPECT_EQ(std::atoi(settings.ReadString("Trace Options", "Mask", "").c_str()), 5);
  // A value that exists but is empty wins over the default; only a missing value or section gives
  // the default.
  EXPECT_EQ(settings.ReadString("Trace Options", "Empty", "default"), "");
  EXPECT_EQ(settings.ReadString("Trace Options", "NoZero", ""), "ab");
  EXPECT_EQ(settings.ReadString("Trace Options", "Missing", "default"), "default");
  EXPECT_EQ(settings.ReadString("No Such Section", "Level", "default"), "default");
}

TEST_F(RegSettingsTest, WritingCreatesTheSectionAndStoresText) {
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  EXPECT_TRUE(settings.WriteString("Untitled", "LogFontSize", "10"));
  EXPECT_TRUE(settings.WriteString("Untitled", "LogFont", "Courier New"));
  EXPECT_EQ(settings.ReadString("Untitled", "LogFontSize", ""), "10");
  // The expected text holds both values one after the other, so it also checks that they keep the
  // order in which they were written.
  EXPECT_TRUE(Contains(m_folders.UserFile(), "[HKEY_CURRENT_USER\\Software\\ORMEL\\Tessaly\\Untitled]\n"
                                             "\"LogFontSize\"=\"10\"\n\"LogFont\"=\"Courier New\"\n"));
  // A null or empty section is the key itself.
  EXPECT_TRUE(settings.WriteString("", "Top", "1"));
  EXPECT_EQ(settings.ReadString(nullptr, "Top", ""), "1");
  EXPECT_EQ(settings.ReadString("", "Top", ""), "1");
  // "LogFont" was stored in the section "Untitled", and a lookup in the key itself does not search
  // its sections.
  EXPECT_EQ(settings.ReadString(nullptr, "LogFont", "none"), "none");
}

TEST_F(RegSettingsTest, WholeValueIsReadWithoutLimit) {
  // With its terminator the value takes 100001 bytes, far beyond the first buffer, so the second
  // query must supply all of it.
  const std::string strLong(100000, 'x');
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  ASSERT_TRUE(settings.WriteString("Untitled", "Long", strLong.c_str()));
  EXPECT_EQ(settings.ReadString("Untitled", "Long", ""), strLong);
}

TEST_F(RegSettingsTest, ValuesAroundTheFirstReadingAreWhole) {
  // A stored text of 255 characters with its terminator fills the first reading's buffer
  // exactly; one more takes the second reading.
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  // Length 0 must come back as empty text and not as the default. Every round overwrites the same
  // value, so the length found must be the new one.
  for (const std::size_t nLength : {0u, 1u, 254u, 255u, 256u, 257u, 511u}) {
    const std::string strText(nLength, 'v');
    ASSERT_TRUE(settings.WriteString("Untitled", "Edge", strText.c_str())) << nLength;
    EXPECT_EQ(settings.ReadString("Untitled", "Edge", "default"), strText) << nLength;
  }
}

TEST_F(RegSettingsTest, UnopenableKeyGivesDefaultsAndRefusesWrites) {
  // An ordinary file stands where the system configuration folder should be, so no key file can be
  // made below it. The variable must be set before the constructor runs.
  std::ofstream(m_folders.Root() / "plain") << "x";
  ::setenv("XDG_CONFIG_DIRS", (m_folders.Root() / "plain").c_str(), 1);
  CRegSettings settings(HKEY_LOCAL_MACHINE, nullptr);
  EXPECT_EQ(settings.ReadString("Trace Options", "Level", "d"), "d");
  EXPECT_FALSE(settings.WriteString("Trace Options", "Level", "1"));
}

TEST_F(RegSettingsTest, DamagedFileStillReadsButRefusesWrites) {
  std::filesystem::create_directories(m_folders.UserFile().parent_path());
  // The last line is neither a key header nor a value. The entries before it must stay readable,
  // while a write must not replace a file that was only partly understood.
  std::ofstream(m_folders.UserFile(), std::ios::binary)
      << "[HKEY_CURRENT_USER\\Software\\ORMEL\\Tessaly\\Untitled]\n\"LogFont\"=\"Arial\"\nbroken\n";
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  EXPECT_EQ(settings.ReadString("Untitled", "LogFont", "MS Sans Serif"), "Arial");
  EXPECT_FALSE(settings.WriteString("Untitled", "LogFont", "Courier New"));
  EXPECT_FALSE(settings.WriteString("New Section", "v", "1"));
  // The refused write must leave the stored text as it was.
  EXPECT_EQ(settings.ReadString("Untitled", "LogFont", "MS Sans Serif"), "Arial");
}

}  // namespace
