#pragma once
// The saved log's format: one line of the file per log line, oldest first, each line's text as
// shown followed by CR LF; nothing else. Any thread.

#include <functional>
#include <string>

#include "log/file_cause.h"

// Writes nCount lines, line i being getLine(i), to the file at strPath. The file there, if any,
// is replaced only once every line is written; on failure it is left as it was, and the result
// is the failure's cause code.
FileCause WriteLogLines(const std::string& strPath, int nCount, const std::function<std::string(int)>& getLine);
