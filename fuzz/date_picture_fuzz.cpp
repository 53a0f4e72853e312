// Short date pictures and time separators: the formats and texts stay inside their room for
// any picture, separator and time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "log/date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  // The first bytes choose the time and the flags, one byte more the separator's length.
  std::tm tm{};
  tm.tm_year = data[0] * 4;
  tm.tm_mon = data[1] % 12;
  tm.tm_mday = 1 + data[2] % 31;
  tm.tm_hour = data[3] % 24;
  tm.tm_min = data[4] % 60;
  tm.tm_sec = data[5] % 61;
  const int nFlags = data[6];
  const std::size_t nSeparator = std::min<std::size_t>(data[7] % 5, size - 8);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);

  DateTimeSettings settings;
  BuildTimeFormat(nFlags & 1, rest.substr(0, nSeparator), settings);
  BuildDateFormat(rest.substr(nSeparator), settings);
  settings.nTime24 = nFlags & 2;
  if (settings.strDateFormat.size() > kDateFormatRoom || settings.strTimeFormat.size() > kTimeFormatRoom ||
      settings.strDateOrder.size() > kDateOrderRoom) {
    std::abort();
  }
  for (int kind = 0; kind < 8; ++kind) {
    const std::string text = FormatDateTimePart(tm, static_cast<std::uint8_t>(kind), settings);
    const std::size_t room = kFormattedRoom + (kind == 3 || kind == 4 ? 1 + settings.strAM.size() : 0);
    if (text.size() > room) std::abort();
  }
  return 0;
}
