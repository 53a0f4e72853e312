#include "log/line_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Everything the descriptor holds now, without waiting.
std::string ReadAvailable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  ::fcntl(fd, F_SETFL, flags);
  return all;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "a line went out in part";
  return lines;
}

std::string Numbered(int i) { return "line " + std::to_string(i) + std::string(90, '.'); }

// Writes numbered lines into a writer whose reader reads nothing, then reads what got through:
// whole lines, the first ones, and a count of the others on the next line taken.
void ExpectStalledReaderLosesCountedLines(int nWriteFd, int nReadFd) {
  LineWriter writer(nWriteFd);
  ASSERT_TRUE(writer.IsOpen());
  constexpr int kLines = 3000;
  for (int i = 0; i < kLines; ++i) writer.WriteLine(Numbered(i));
  const std::vector<std::string> lines = SplitLines(ReadAvailable(nReadFd));
  ASSERT_LT(lines.size(), std::size_t{kLines});
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], Numbered(static_cast<int>(i)));
  EXPECT_EQ(writer.Dropped(), kLines - lines.size());

  writer.WriteLine("after");
  const std::vector<std::string> after = SplitLines(ReadAvailable(nReadFd));
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0], "after  (" + std::to_string(kLines - lines.size()) + " earlier lines dropped)");
  EXPECT_EQ(writer.Dropped(), 0U);
  writer.WriteLine("then");
  EXPECT_EQ(ReadAvailable(nReadFd), "then\n");
}

TEST(LineWriterTest, PipeThatNobodyReadsNeverBlocksAndStaysBlockingForOthers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ExpectStalledReaderLosesCountedLines(fds[1], fds[0]);
  // Whoever else shares the descriptor still finds it as it was.
  EXPECT_EQ(::fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LineWriterTest, SocketThatNobodyReadsKeepsLinesWhole) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int size = 4096;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  {
    LineWriter writer(fds[1]);
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i) writer.WriteLine(Numbered(i));
    std::string got = ReadAvailable(fds[0]);
    // A line that went out in part is finished first by the next write.
    writer.WriteLine("after");
    got += ReadAvailable(fds[0]);
    const std::vector<std::string> lines = SplitLines(got);
    ASSERT_GE(lines.size(), 2U);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], Numbered(static_cast<int>(i)));
    const std::size_t nWritten = lines.size() - 1;
    const std::size_t nDropped = kLines - nWritten;
    EXPECT_EQ(lines.back(), nDropped > 0 ? "after  (" + std::to_string(nDropped) + " earlier lines dropped)" : "after");
    EXPECT_GT(nDropped, 0U);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Lines queued together are taken or dropped whole as if written alone, round after round, and
// every line is either taken or counted; lines still queued when the writer goes are written then.
TEST(LineWriterTest, QueuedLinesGoOutTogetherWholeAndBeforeTheWriterGoes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  constexpr int kLines = 300;
  constexpr int kRounds = 3;
  std::string got;
  {
    LineWriter writer(fds[1]);
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kLines; ++i) writer.QueueLine(Numbered(i));
      writer.FlushLines();
      EXPECT_EQ(writer.Queued(), 0U);
      got += ReadAvailable(fds[0]);
    }
    writer.QueueLine("last");
  }
  got += ReadAvailable(fds[0]);
  const std::vector<std::string> lines = SplitLines(got);
  ASSERT_GE(lines.size(), std::size_t{kRounds});
  std::size_t nAccounted = 0;
  for (const std::string& line : lines) {
    ++nAccounted;
    std::string text = line;
    if (const std::size_t note = line.find("  ("); note != std::string::npos) {
      nAccounted += std::stoul(line.substr(note + 3));
      text = line.substr(0, note);
    }
    EXPECT_TRUE(text == "last" || text.starts_with("line ")) << line;
  }
  EXPECT_EQ(lines.back().substr(0, 4), "last");
  EXPECT_EQ(nAccounted, std::size_t{kRounds * kLines + 1});
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LineWriterTest, ReaderGoneEndsTheWritingWithoutASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineWriter writer(fds[1]);
  writer.WriteLine("one");
  ::close(fds[0]);
  writer.WriteLine("two");  // SIGPIPE's default would end the test program here
  EXPECT_FALSE(writer.IsOpen());
  writer.WriteLine("three");
  ::close(fds[1]);
}

TEST(LineWriterTest, FileSharesItsOffsetWithTheDescriptor) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  {
    LineWriter writer(fd);
    writer.WriteLine("first");
    ASSERT_EQ(::write(fd, "direct\n", 7), 7);
    writer.WriteLine("second");
  }
  ::lseek(fd, 0, SEEK_SET);
  char buffer[64] = {};
  ASSERT_EQ(::read(fd, buffer, sizeof buffer), 20);
  EXPECT_STREQ(buffer, "first\ndirect\nsecond\n");
  std::fclose(file);
}

// The null device is told nothing; another device that discards what it is given still is.
TEST(LineWriterTest, NullDeviceIsNotWritten) {
  for (const auto& [pszPath, bWritten] : {std::pair{"/dev/null", false}, std::pair{"/dev/zero", true}}) {
    const int fd = ::open(pszPath, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << pszPath;
    LineWriter writer(fd);
    EXPECT_EQ(writer.IsOpen(), bWritten) << pszPath;
    writer.WriteLine("a line");
    EXPECT_EQ(writer.Queued(), 0u) << pszPath;
    ::close(fd);
  }
}

}  // namespace
