#include "log/line_writer.h"

#include <io.h>

// The system's C run-time descriptors: a console, a file or a pipe, written as they are.

LineWriter::LineWriter(int fd) : m_fd(fd) {}

LineWriter::~LineWriter() {
  FlushLines();
  Close();
}

void LineWriter::Close() {
  m_fd = -1;
  m_bOwned = false;
  m_pending.clear();
}

bool LineWriter::FlushPending() {
  while (!m_pending.empty()) {
    const int n = ::_write(m_fd, m_pending.data(), static_cast<unsigned>(m_pending.size()));
    if (n <= 0) {
      Close();  // the reader has gone, or the descriptor cannot be written at all
      return false;
    }
    m_pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

void LineWriter::QueueLine(std::string_view line) {
  m_queued.append(line);
  m_queued += '\n';
  m_queuedEnds.push_back(m_queued.size());
}

void LineWriter::FlushLines() {
  if (m_fd >= 0 && !m_queued.empty()) {
    m_pending = std::move(m_queued);
    FlushPending();
  }
  m_queued.clear();
  m_queuedEnds.clear();
}

void LineWriter::WriteLine(std::string_view line) {
  FlushLines();
  if (m_fd < 0) return;
  m_pending.assign(line);
  if (m_nDropped > 0) {
    m_pending += "  (";
    m_pending += std::to_string(m_nDropped);
    m_pending += m_nDropped == 1 ? " earlier line dropped)" : " earlier lines dropped)";
  }
  m_pending += '\n';
  if (FlushPending()) m_nDropped = 0;
}
