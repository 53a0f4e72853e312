#include "log/save_lines.h"

kernel::FileCause WriteLogLines(const std::string& strPath, int nCount, const std::function<std::string(int)>& getLine) {
  kernel::SaveFile file;
  if (const kernel::FileCause cause = file.Open(strPath); cause != kernel::FileCause::None) return cause;
  for (int i = 0; i < nCount; ++i) {
    std::string strLine = getLine(i);
    strLine += "\r\n";
    if (const kernel::FileCause cause = file.Write(strLine); cause != kernel::FileCause::None) return cause;
  }
  return file.Commit();
}
