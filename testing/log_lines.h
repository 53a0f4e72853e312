#pragma once
// For tests: a thread-safe record of an engine's log lines, with waits for the lines a test
// expects.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

inline constexpr auto kLogBound = std::chrono::seconds(30);

// A thread-safe record of log lines with waits for the ones a test expects.
class LogLines {
 public:
  void Add(const char* line) {
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
    m_cv.notify_all();
  }
  std::vector<std::string> All() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Every line, one per text line, for a failure message.
  std::string Text() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& l : m_lines) text += l + "\n";
    return text;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }
  // Waits until a line containing the text has been logged, n times in all.
  bool WaitFor(const std::string& text, std::size_t n = 1) const {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kLogBound, [&] { return CountLocked(text) >= n; });
  }
  std::size_t Count(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    return CountLocked(text);
  }

 private:
  std::size_t CountLocked(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : m_lines) n += l.find(text) != std::string::npos;
    return n;
  }
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

}  // namespace enginetest
