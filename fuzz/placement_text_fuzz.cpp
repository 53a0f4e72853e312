// Stored Size and font texts: any bytes, of any length, are read without going past their end.
// The input is split at its first byte 0xFF into a Size text and the font's face, weight,
// italic and size texts, which follow one another split at 0xFE.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "log/log_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\xFF'), input.size());

  ui::WINDOWPLACEMENT wp;
  wp.length = sizeof wp;
  ParsePlacementText(input.substr(0, split), wp);
  if (wp.length != sizeof wp) std::abort();
  // What is written back reads back the same.
  ui::WINDOWPLACEMENT back;
  ParsePlacementText(FormatPlacementText(wp), back);
  if (std::memcmp(&back.rcNormalPosition, &wp.rcNormalPosition, sizeof wp.rcNormalPosition) != 0 ||
      back.showCmd != wp.showCmd) {
    std::abort();
  }

  std::string_view texts[4];
  std::string_view rest = split < input.size() ? input.substr(split + 1) : std::string_view();
  for (auto& text : texts) {
    const std::size_t end = std::min(rest.find('\xFE'), rest.size());
    text = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
  }
  const ui::LOGFONT lf = BuildLogFont(texts[0], texts[1], texts[2], texts[3], 96);
  if (lf.lfFaceName[ui::kFaceNameSize - 1] != '\0') std::abort();
  if (lf.lfWidth != 0 || lf.lfCharSet != 0 || lf.lfUnderline != 0) std::abort();
  return 0;
}
