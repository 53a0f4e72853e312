/*
 * Writes line by line into a kernel::SaveFile and commits last, so an early return leaves the save
 * uncommitted.
 */
#include "log/save_lines.h"

#include "platform/kernel/save_file.h"

FileCause WriteLogLines(const std::string& strPath, int nCount, const std::function<std::string(int)>& getLine) {
  kernel::SaveFile file;
  if (const kernel::Result<void> opened = file.Open(strPath); !opened) return FileCauseOf(opened);
  for (int i = 0; i < nCount; ++i) {
    std::string strLine = getLine(i);
    strLine += "\r\n";
    if (const kernel::Result<void> written = file.Write(strLine); !written) return FileCauseOf(written);
  }
  // With nCount 0 the loop is skipped and this commits an empty file.
  return FileCauseOf(file.Commit());
}
