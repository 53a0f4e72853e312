/*
 * Checks the parser and the writer of registry text against each other and against fixed
 * expectations. One test reads a sample with the different value forms, one writes a tree and
 * reads it back, one puts a broken line between good ones, and the last covers path clean-up and
 * repeated names. Sz builds the stored form of a text for all of them.
 */
#include "platform/registry/reg_file.h"

#include <gtest/gtest.h>

namespace registry {
namespace {

// The added zero is part of the data: a view made from a literal ends before the literal's own
// terminator.
std::string Sz(std::string_view text) { return std::string(text) + '\0'; }

TEST(RegFileTest, ReadsEveryValueForm) {
  const ParsedRegFile parsed = ParseRegFile(
      "\xEF\xBB\xBFSome signature line\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\ORMEL\\Tessaly\\Untitled]\r\n"
      "\"LogFont\"=\"Courier New\"\r\n"
      "\"Quoted\"=\"a \\\"b\\\" c:\\\\dir\"\r\n"
      "\"Level\"=dword:00000005\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  ff\r\n"
      "\"Multi\"=hex(7):61,00,00,00\r\n"
      "@=\"unnamed\"\r\n"
      "\"Empty\"=\"\"\r\n"
      "\"Nothing\"=hex:\r\n");
  // The signature, the blank line and the comment must not count as lines that were not
  // understood.
  EXPECT_TRUE(parsed.bClean);
  const RegKey* key = parsed.tree.FindKey("hkey_current_user\\software\\ormel\\TESSALY\\untitled");
  ASSERT_NE(key, nullptr);
  const struct {
    const char* name;
    std::uint32_t type;
    // Data with inner zeros is built with an explicit length, as a plain literal would be cut at
    // the first zero.
    std::string data;
  } expected[] = {
      {"logfont", REG_SZ, Sz("Courier New")},
      {"Quoted", REG_SZ, Sz("a \"b\" c:\\dir")},
      {"Level", REG_DWORD, std::string("\x05\0\0\0", 4)},
      {"Blob", REG_BINARY, "\x01\x02\xff"},
      {"Multi", REG_MULTI_SZ, std::string("a\0\0\0", 4)},
      {"", REG_SZ, Sz("unnamed")},
      {"Empty", REG_SZ, Sz("")},
      {"Nothing", REG_BINARY, ""},
  };
  for (const auto& e : expected) {
    const RegValue* v = key->FindValue(e.name);
    // Stops the test here, since the next lines follow the pointer.
    ASSERT_NE(v, nullptr) << e.name;
    EXPECT_EQ(v->type, e.type) << e.name;
    EXPECT_EQ(v->data, e.data) << e.name;
  }
  // The keys above are there too, parents first.
  ASSERT_GE(parsed.tree.keys.size(), 5u);
  // The path has five components, so one header yields at least five keys, the root first.
  EXPECT_EQ(parsed.tree.keys[0].path, "HKEY_CURRENT_USER");
  EXPECT_NE(parsed.tree.FindKey("HKEY_CURRENT_USER\\Software\\ORMEL"), nullptr);
}

TEST(RegFileTest, WritesWhatItReadsBack) {
  RegTree tree;
  tree.EnsureKey("HKEY_CURRENT_USER\\Software\\ORMEL\\Tessaly");
  // Taken after the last EnsureKey; a further call could move the keys and leave this reference
  // dangling.
  RegKey& key = tree.EnsureKey("HKEY_CURRENT_USER\\Control Panel\\International");
  key.SetValue("sShortDate", REG_SZ, Sz("dd.MM.yyyy"));
  key.SetValue("with \"quote\" and \\", REG_SZ, Sz("C:\\x \"y\""));
  key.SetValue("lines", REG_SZ, Sz("one\r\ntwo"));
  // These two cannot be quoted: one has a zero inside, the other has no terminating zero. Both
  // must come back byte for byte through the hex form.
  key.SetValue("inner zero", REG_SZ, std::string("a\0b\0", 4));
  key.SetValue("no zero", REG_SZ, "abc");
  key.SetValue("dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4));
  key.SetValue("short dword", REG_DWORD, "\x01");
  key.SetValue("", REG_SZ, Sz("default"));
  key.SetValue("type 0x20000", 0x20000, "zz");
  std::string big;
  // Runs past 255, so every byte value occurs; the 300 bytes fill 12 lines of 25 and exercise the
  // joining of continuation lines.
  for (int i = 0; i < 300; ++i) big.push_back(static_cast<char>(i));
  key.SetValue("big", REG_BINARY, big);

  const std::string text = SerializeRegFile(tree);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Control Panel\\International]\n\"sShortDate\"=\"dd.MM.yyyy\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"dword\"=dword:12345678\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"lines\"=hex(1):"), std::string::npos);
  // The root has no values, so it gets no header, yet reading the text creates it again as a
  // parent.
  EXPECT_EQ(text.find("[HKEY_CURRENT_USER]"), std::string::npos);

  const ParsedRegFile again = ParseRegFile(text);
  EXPECT_TRUE(again.bClean);
  const RegKey* back = again.tree.FindKey(key.path);
  ASSERT_NE(back, nullptr);
  // Equal counts rule out extra values, which the loop over the original key would not notice.
  ASSERT_EQ(back->values.size(), key.values.size());
  for (const RegValue& v : key.values) {
    const RegValue* w = back->FindValue(v.name);
    ASSERT_NE(w, nullptr) << v.name;
    EXPECT_EQ(w->type, v.type) << v.name;
    EXPECT_EQ(w->data, v.data) << v.name;
  }
  EXPECT_NE(again.tree.FindKey("HKEY_CURRENT_USER\\Software\\ORMEL\\Tessaly"), nullptr);
  // Writing the tree read back gives the same text, so order and chosen forms are stable too.
  EXPECT_EQ(SerializeRegFile(again.tree), text);
}

TEST(RegFileTest, BrokenLinesAreSkippedAndMarkTheFile) {
  // Several entries fail late: "unterminated=" is read as a complete name, and the line is refused
  // because 'a' follows it instead of '='.
  const std::string broken[] = {
      "just words",
      "\"x\"=foo:12",
      "\"x\"=dword:123456789",
      "\"x\"=dword:",
      "\"x\"=\"unterminated",
      "\"x\"=\"text\" trailing",
      "\"x\"=hex:1,02",
      "\"x\"=hex(zz):01",
      "\"x\"=hex(1:01",
      "\"unterminated=\"a\"",
      "\"x\"",
      "[HKEY_CURRENT_USER\\Broken",
      "[HKEY_CURRENT_USER\\After] junk",
      "[]",
      "[-HKEY_CURRENT_USER\\Software]",
      std::string("\0\x01\xff\xfe", 4),
  };
  for (const std::string& line : broken) {
    // The header is repeated after the broken line because a refused header leaves no current key,
    // and "later" would then be dropped.
    const std::string text = std::string("[HKEY_CURRENT_USER\\A]\n\"good\"=\"1\"\n") + line +
                             "\n[HKEY_CURRENT_USER\\A]\n\"later\"=\"2\"\n";
    const ParsedRegFile parsed = ParseRegFile(text);
    EXPECT_FALSE(parsed.bClean) << line;
    const RegKey* key = parsed.tree.FindKey("HKEY_CURRENT_USER\\A");
    ASSERT_NE(key, nullptr) << line;
    EXPECT_NE(key->FindValue("good"), nullptr) << line;
    EXPECT_NE(key->FindValue("later"), nullptr) << line;
  }
  // The value line itself is well formed; it fails because no key has been opened.
  EXPECT_FALSE(ParseRegFile("\"orphan\"=\"value before any key\"\n").bClean);
}

TEST(RegFileTest, KeyPathsLoseEmptyComponentsAndLastValueWins) {
  EXPECT_EQ(NormalizeKeyPath("\\A\\\\B\\"), "A\\B");
  EXPECT_EQ(NormalizeKeyPath("\\\\"), "");
  // The header has a doubled and a trailing backslash, and the names differ only in case, so both
  // lines address one value.
  const ParsedRegFile parsed = ParseRegFile("[HKEY_CURRENT_USER\\\\A\\]\n\"v\"=\"1\"\n\"V\"=\"2\"\n");
  EXPECT_TRUE(parsed.bClean);
  const RegKey* key = parsed.tree.FindKey("HKEY_CURRENT_USER\\A");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 1u);
  // The second line replaced the data instead of adding a value.
  EXPECT_EQ(key->values[0].data, Sz("2"));
}

}  // namespace
}  // namespace registry
