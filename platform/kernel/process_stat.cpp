#include "platform/kernel/process_stat.h"

#include <fcntl.h>

#include <charconv>
#include <string>

#include "platform/kernel/descriptor.h"

namespace kernel {

std::optional<ProcessStat> ReadProcessStat(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string stat;
  if (!fd.IsValid() || !ReadAll(fd.Get(), stat, 4096) || stat.empty()) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields after it start after the last
  // ')'. The state is the third field, the start time the twenty-second.
  const std::size_t close = stat.rfind(')');
  ProcessStat out;
  if (close == std::string::npos || close + 2 >= stat.size()) return out;
  out.chState = stat[close + 2];
  std::size_t at = close + 2;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) {
    at = stat.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return out;
  std::from_chars(stat.data() + at, stat.data() + stat.size(), out.nStartTicks);
  return out;
}

}  // namespace kernel
