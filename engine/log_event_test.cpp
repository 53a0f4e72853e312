#include "engine/log_event.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

// A name from the network may hold any bytes: none of them may start a line of its own or a
// terminal's control sequence where the line is shown, saved or mirrored.
TEST(LogEventTest, ControlCharactersReachTheSinkAsQuestionMarks) {
  std::vector<std::string> lines;
  const engine::LogSink previous =
      engine::SetLogSink([&](int, std::string_view text, std::time_t) { lines.emplace_back(text); });
  LogEvent(0, "[SAP] Q\n12/22 09:00:00 AM  [SAP] FAKE\x1b[31m\r\x7f\xc2\x9b" "2J @ 1");
  LogEvent(0, "tab\tand \xc3\xa9 stay");
  // A single byte of the C1 range outside a UTF-8 sequence starts a control sequence in some
  // terminals; the same byte inside one (the euro sign) and a code page's letter stay.
  LogEvent(0, "raw \x9b" "2J \x85 \xe2\x82\xac \xe9 \xc2 \xe2\x82 end");
  engine::SetLogSink(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"[SAP] Q?12/22 09:00:00 AM  [SAP] FAKE?[31m???2J @ 1",
                                             "tab\tand \xc3\xa9 stay",
                                             "raw ?2J ? \xe2\x82\xac \xe9 \xc2 \xe2? end"}));
}

// Long texts are scanned a word at a time: a control is found wherever in the word it stands,
// and every byte that is none stays, also beside one.
TEST(LogEventTest, ControlCharactersAreFoundAtEveryPlaceOfALongLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x01", "?"}, {"\t", "\t"},   {"\x1f", "?"},     {" ", " "},
      {"~", "~"},     {"\x7f", "?"}, {"\x80", "?"},     {"\x9f", "?"},
      {"\xa0", "\xa0"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xc2\x9b", "?"}};
  std::string shown;
  const engine::LogSink previous =
      engine::SetLogSink([&](int, std::string_view text, std::time_t) { shown = std::string(text); });
  for (const auto& [inserted, expected] : cases) {
    for (std::size_t i = 0; i <= 24; ++i) {
      const std::string text = std::string(i, 'a') + inserted + std::string(24 - i, 'b');
      LogEvent(0, text.c_str());
      EXPECT_EQ(shown, std::string(i, 'a') + expected + std::string(24 - i, 'b')) << "at " << i;
    }
  }
  engine::SetLogSink(previous);
}

}  // namespace

namespace {

// A line of a text and an address reaches an address sink unformatted, and a sink of text alone
// as the text that the address sink's owner would show.
TEST(LogEventTest, AddressLinesReachEitherSinkAsTheSameText) {
  const ipx::Address address{{0, 0, 0, 0}, {0x7F, 0, 0, 1, 0xAB, 0x01}, {0x40, 0x0C}};
  std::vector<std::string> lines;
  engine::LogSink previous =
      engine::SetLogSink([&](int, std::string_view text, std::time_t) { lines.emplace_back(text); });
  LogEventAddress(0, "[SAP] General Query Rsp to: ", address);
  engine::SetLogSink([&](int, std::string_view text, std::time_t) { lines.emplace_back(text); },
                     [&](int, const char* pszText, const ipx::Address& a, std::time_t) {
                       lines.push_back("record " + engine::FormatAddressLine(pszText, a));
                     });
  LogEventAddress(0, "[SAP] General Query Rsp to: ", address);
  engine::SetLogSink(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"[SAP] General Query Rsp to: 00000000:7f000001ab01:400c",
                                             "record [SAP] General Query Rsp to: 00000000:7f000001ab01:400c"}));
}

}  // namespace
