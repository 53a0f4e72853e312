/*
 * Saves lines to real files in a temporary folder and compares the bytes read back, then checks
 * that a save over a locked file fails and changes nothing.
 */
#include "log/save_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/test_folders.h"

namespace fs = std::filesystem;

namespace {

class SaveLinesTest : public ::testing::Test {
 protected:
  // Stops the test before its body runs: with an empty folder path, the names joined to it would
  // be relative to the working directory.
  void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

  FileCause Save(const fs::path& path, const std::vector<std::string>& lines) {
    return WriteLogLines(path.string(), static_cast<int>(lines.size()),
                         [&](int i) { return lines[static_cast<std::size_t>(i)]; });
  }
  static std::string Read(const fs::path& path) { return kernel::testing::ReadFile(path); }

  // Must stay before m_dir, which is initialised from it; members are built in declaration order.
  const kernel::testing::TempFolder m_folder{"orsap-lines"};
  const fs::path m_dir = m_folder.Path();
};

TEST_F(SaveLinesTest, EachLineEndsInCarriageReturnAndLineFeed) {
  const struct {
    std::vector<std::string> lines;
    std::string bytes;
  } cases[] = {
      {{}, ""},
      {{"a", "b"}, "a\r\nb\r\n"},
      {{"2/3 2:05:09 PM  [SAP] col\tumn"}, "2/3 2:05:09 PM  [SAP] col\tumn\r\n"},
      {{"", ""}, "\r\n\r\n"},
  };
  // The cases share one file, so bytes left over from the longer third case would show in the
  // fourth.
  const fs::path path = m_dir / "log.txt";
  for (const auto& c : cases) {
    ASSERT_EQ(Save(path, c.lines), FileCause::None);
    EXPECT_EQ(Read(path), c.bytes);
  }
}

TEST_F(SaveLinesTest, ALockedFileFailsWithCause11AndIsLeftAsItWas) {
  const fs::path path = m_dir / "locked.txt";
  std::ofstream(path, std::ios::binary) << "before\r\n";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, so it conflicts with a lock taken through
  // another open even in this process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(static_cast<int>(Save(path, {"after"})), 11);
  ::close(fd);
  EXPECT_EQ(Read(path), "before\r\n");
}

}  // namespace
