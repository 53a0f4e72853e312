// The settings store over the system registry: what it writes, the plain API reads back.

#include <gtest/gtest.h>

#include <string>

#include "settings/reg_settings.h"
#include "testing/win32/system_registry.h"

namespace {

TEST(Win32Registry, SettingsAreTextValuesOfTheSystemRegistry) {
  {
    // The inner block destroys the settings object before the plain API looks at the value.
    CRegSettings settings(HKEY_CURRENT_USER, nullptr);
    EXPECT_TRUE(settings.WriteString("Untitled", "LogFontSize", "12"));
    EXPECT_EQ(settings.ReadString("Untitled", "LogFontSize", "0"), "12");
    EXPECT_EQ(settings.ReadString("Untitled", "Missing", "dflt"), "dflt");
    EXPECT_EQ(settings.ReadString("NoSection", "LogFontSize", "dflt"), "dflt");
  }
  // The section name is the last part of the key path, and the entry name is the value's name.
  const SystemValue value = QueryCurrentUserValue("Software\\ORMEL\\Tessaly\\Untitled", "LogFontSize");
  ASSERT_TRUE(value.bFound);
  EXPECT_EQ(value.nType, 1u);  // REG_SZ
  // Length 3 takes in the terminating zero, which is stored as part of the text: '1', '2', 0.
  EXPECT_EQ(value.data, std::string("12", 3));

  CRegSettings machine(HKEY_LOCAL_MACHINE, nullptr);
  EXPECT_EQ(machine.ReadString("Trace Options", "Level", "0"), "0");
}

}  // namespace
