/*
 * Looks the output up by a cast at each call, so none has to be registered beforehand.
 */
#include "log/output_message.h"

#include "platform/ui/app.h"

void ReportOutputMessage(const char* pszFormat, ...) {
  auto* pOutput = dynamic_cast<CMessageOutput*>(ui::GetApp());
  if (!pOutput) return;
  va_list args;
  va_start(args, pszFormat);
  pOutput->OutputMessage(pszFormat, args, 0, 0, 0, 0);
  va_end(args);
}
