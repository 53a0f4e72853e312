// Registry files: any text parses without a fault, and what parses writes back to a text that
// parses whole to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const registry::ParsedRegFile parsed = registry::ParseRegFile(text);
  const std::string written = registry::SerializeRegFile(parsed.tree);
  const registry::ParsedRegFile again = registry::ParseRegFile(written);
  if (!again.bClean || registry::SerializeRegFile(again.tree) != written) std::abort();
  for (const registry::RegKey& key : parsed.tree.keys) {
    const registry::RegKey* back = again.tree.FindKey(key.path);
    if (!back && !key.values.empty()) std::abort();
    for (const registry::RegValue& value : key.values) {
      const registry::RegValue* v = back->FindValue(value.name);
      if (!v || v->type != value.type || v->data != value.data) std::abort();
    }
  }
  return 0;
}
