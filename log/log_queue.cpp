#include "log/log_queue.h"

#include <algorithm>
#include <utility>

LogQueue::LogQueue(std::size_t nCapacity) {
  const std::size_t n = std::max<std::size_t>(1, nCapacity);
  // A record's text keeps its storage from one use to the next, so after the first round no
  // line of ordinary length allocates.
  m_rings[0].resize(n);
  m_rings[1].resize(n);
}

LogQueue::Line& LogQueue::NextRecord(std::time_t when, bool& bWasEmpty) {
  std::vector<Line>& ring = *m_pFilling;
  bWasEmpty = m_nCount == 0;
  std::size_t nAt;
  if (m_nCount == ring.size()) {
    nAt = m_nFirst;
    m_nFirst = (m_nFirst + 1) % ring.size();
    ++m_nDropped;
  } else {
    nAt = (m_nFirst + m_nCount) % ring.size();
    ++m_nCount;
    m_nQueued.store(m_nCount, std::memory_order_release);
  }
  Line& line = ring[nAt];
  line.when = when;
  return line;
}

bool LogQueue::Push(std::time_t when, std::string_view text) {
  kernel::MutexLock lock(m_lock);
  bool bWasEmpty = false;
  Line& line = NextRecord(when, bWasEmpty);
  line.pszPrefix = nullptr;
  line.text.assign(text);
  return bWasEmpty;
}

bool LogQueue::PushAddress(std::time_t when, const char* pszPrefix, const ipx::Address& address) {
  kernel::MutexLock lock(m_lock);
  bool bWasEmpty = false;
  Line& line = NextRecord(when, bWasEmpty);
  line.pszPrefix = pszPrefix;
  line.address = address;
  return bWasEmpty;
}

bool LogQueue::IsEmpty() const { return m_nQueued.load(std::memory_order_acquire) == 0; }

const LogQueue::Batch& LogQueue::TakeAll() {
  kernel::MutexLock lock(m_lock);
  m_taken.m_pRing = m_pFilling;
  m_taken.m_nFirst = m_nFirst;
  m_taken.m_nCount = m_nCount;
  m_taken.nDropped = std::exchange(m_nDropped, 0);
  // The pushers go on in the other ring, which the previous batch was read from.
  m_pFilling = m_pFilling == &m_rings[0] ? &m_rings[1] : &m_rings[0];
  m_nFirst = 0;
  m_nCount = 0;
  m_nQueued.store(0, std::memory_order_release);
  return m_taken;
}
