#pragma once
// The text form of a registry file: keys in brackets, each followed by its values, as registry
// export files write them. Pure functions; any thread.
//
//   [HKEY_CURRENT_USER\Software\ORMEL\Tessaly\Untitled]
//   "LogFont"="MS Sans Serif"
//   "Level"=dword:00000005
//   "Blob"=hex:01,02,ff
//   "Other"=hex(7):61,00,00,00
//   @="the value without a name"
//
// Quoted texts escape '\' and '"' with a backslash. Hex data may continue on the next line after
// a trailing backslash. Key paths and value names compare without regard to ASCII letter case.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/text.h"

namespace registry {

// Value types as stored in the file; any other number travels as hex(N).
enum ValueType : std::uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

struct RegValue {
  std::string name;  // empty for the key's unnamed value, written as @
  std::uint32_t type = REG_NONE;
  std::string data;  // raw bytes; a REG_SZ text keeps its terminating zero
};

// Values are added only through SetValue, which keeps the name index.
struct RegKey {
  std::string path;  // full path with the root's name, components joined by '\'
  std::vector<RegValue> values;

  RegValue* FindValue(std::string_view name);
  const RegValue* FindValue(std::string_view name) const;
  // Replaces the value of that name or appends it. False when nothing changed.
  bool SetValue(std::string_view name, std::uint32_t type, std::string_view data);

 private:
  std::unordered_map<std::string, std::size_t> m_index;  // folded name to position in values
};

// Every key of one file, in file order; a key's parents always come before it. Keys are added
// only through EnsureKey, which keeps the path index.
struct RegTree {
  std::vector<RegKey> keys;

  RegKey* FindKey(std::string_view path);
  const RegKey* FindKey(std::string_view path) const;
  // Finds the key or appends it and every missing key above it.
  RegKey& EnsureKey(std::string_view path);

 private:
  std::unordered_map<std::string, std::size_t> m_index;  // folded path to position in keys
};

struct ParsedRegFile {
  RegTree tree;
  // False when some line was not understood. What could be parsed is still in the tree, but
  // writing the tree back would lose those lines, so such a file is never replaced.
  bool bClean = true;
};

ParsedRegFile ParseRegFile(std::string_view text);
std::string SerializeRegFile(const RegTree& tree);

// A key path with empty components removed ("A\\B\" is "A\B"); empty when nothing is left.
std::string NormalizeKeyPath(std::string_view path);

using kernel::EqualNoCase;
// ASCII letters folded to lower case.
std::string FoldCase(std::string_view s);

}  // namespace registry
