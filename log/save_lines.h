#pragma once
// The saved log's format: one line of the file per log line, oldest first, each line's text as
// shown followed by CR LF; nothing else. Any thread.

#include <functional>
#include <string>

#include "platform/kernel/save_file.h"

// Writes nCount lines, line i being getLine(i), to the file at strPath. The file there, if any,
// is replaced only once every line is written; on failure it is left as it was.
kernel::FileCause WriteLogLines(const std::string& strPath, int nCount, const std::function<std::string(int)>& getLine);
