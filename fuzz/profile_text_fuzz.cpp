// Any text as ORSAP.INI and as ipx.ini: the reader never faults, every value it finds lies
// within the text, and the IPX settings either load or name an error code.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/ipx/settings.h"
#include "platform/kernel/profile.h"

namespace {

// Each input is searched in memory first, then written to a scratch configuration folder and read
// back through the file-based calls. The folder is built on the first input and reused by later
// ones, so XDG_CONFIG_HOME is set before any profile is read.
struct Folder {
  Folder() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "orsap-fuzz-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root / "ormel");
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    kernel::SetProfileReporter([](const char*) {});
  }
  ~Folder() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const kernel::ProfileText profile{true, std::string(text), "ORSAP.INI"};
  for (const char* key : {"QUERYTIMEOUT", "Address", "Port", "Network", ""}) {
    for (const char* section : {"CLIENT", "IPX", ""}) {
      const auto value = kernel::FindProfileString(profile, section, key);
      // Compares content, not pointers: an empty value is found at position 0 and passes.
      if (value && text.find(*value) == std::string_view::npos) std::abort();
    }
  }
  kernel::ParseProfileInt(text);

  // The temporary stream closes at the end of this statement, so the copy below sees every byte;
  // truncation drops a longer earlier input.
  std::ofstream(folder.root / "ormel" / "ORSAP.INI", std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
  std::filesystem::copy_file(folder.root / "ormel" / "ORSAP.INI", folder.root / "ormel" / "ipx.ini",
                             std::filesystem::copy_options::overwrite_existing);
  kernel::GetPrivateProfileInt("CLIENT", "QUERYTIMEOUT", 7, "ORSAP.INI");
  ipx::Settings settings;
  const int rc = ipx::LoadSettings(settings);
  // A failed load is an accepted outcome; only loaded UDP settings must yield a segment.
  if (rc == 0 && settings.transport == ipx::Settings::Transport::Udp) {
    std::uint32_t base = 0, mask = 0;
    if (!ipx::SegmentOf(settings.address, settings.broadcast, base, mask)) std::abort();
  }
  return 0;
}
