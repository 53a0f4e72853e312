#include "engine/log_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LogEventTest, LinesGoToTheInstalledSinkAndAreDroppedWithoutOne) {
  LogEvent(0, "dropped: no sink yet");
  std::vector<std::string> lines;
  std::time_t stamped = 0;
  const engine::LogSink previous = engine::SetLogSink([&](int, std::string_view text, std::time_t when) {
    lines.emplace_back(text);
    stamped = when;
  });
  const std::time_t before = std::time(nullptr);
  LogEvent(1, "[SAP] Sending general query!");
  LogEventF(0, "%d SAPNodes freed!", 3);
  LogEvent(0, nullptr);
  engine::SetLogSink(previous);
  LogEvent(0, "dropped again");
  EXPECT_EQ(lines, (std::vector<std::string>{"[SAP] Sending general query!", "3 SAPNodes freed!"}));
  EXPECT_GE(stamped, before);
}

}  // namespace
