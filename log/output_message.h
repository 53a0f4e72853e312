#pragma once
// The application's message output, through which the log reports a failed save. The
// application object implements it (CTraceApp); where it does not, a report goes nowhere.
// Window thread only.

#include <cstdarg>

class CMessageOutput {
 public:
  // Formats the message, at most 255 characters, and does with it what the application does
  // with its messages.
  virtual void OutputMessage(const char* pszFormat, va_list args, int nKind, int nLevel, int nMask, int nNumber) = 0;

 protected:
  ~CMessageOutput() = default;
};

// Hands a message to the application object's OutputMessage with kind 0 and the numbers 0.
void ReportOutputMessage(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
