#include "log/log_queue.h"

#include <algorithm>
#include <utility>

LogQueue::LogQueue(std::size_t nCapacity) : m_nCapacity(std::max<std::size_t>(1, nCapacity)) {}

bool LogQueue::Push(std::time_t when, std::string_view text) {
  Line line{when, std::string(text)};
  Line dropped;  // freed outside the lock
  kernel::MutexLock lock(m_lock);
  const bool wasEmpty = m_lines.empty();
  if (m_lines.size() == m_nCapacity) {
    dropped = std::move(m_lines.front());
    m_lines.pop_front();
    ++m_nDropped;
  }
  m_lines.push_back(std::move(line));
  return wasEmpty;
}

LogQueue::Batch LogQueue::TakeAll() {
  Batch batch;
  kernel::MutexLock lock(m_lock);
  batch.lines.swap(m_lines);
  batch.nDropped = std::exchange(m_nDropped, 0);
  return batch;
}
