#include "log/line_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace {

// A descriptor of our own for what fd names, non-blocking; -1 when it cannot be opened again
// that way (sockets, for one).
int ReopenNonBlocking(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// write() to a pipe that turns a reader gone away into EPIPE without killing the process: the
// signal, which the write directs at this thread, is held back and taken.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec now{};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

// The null device, which takes every line and keeps none.
bool IsNullDevice(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

}  // namespace

LineWriter::LineWriter(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  // Writing there would change nothing but the time a line takes.
  if (IsNullDevice(st)) return;
  if (S_ISSOCK(st.st_mode)) {
    m_fd = fd;
    m_kind = Kind::kSocket;
  } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    // Files never keep a writer waiting for a reader; the shared offset must stay shared.
    m_fd = fd;
  } else {
    m_fd = ReopenNonBlocking(fd);
    m_bOwned = m_fd >= 0;
    // Only pipes raise SIGPIPE; terminals report a hang-up as an error of the write.
    if (S_ISFIFO(st.st_mode)) m_kind = Kind::kPipe;
  }
}

LineWriter::~LineWriter() {
  FlushLines();
  Close();
}

void LineWriter::Close() {
  if (m_bOwned && m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_bOwned = false;
  m_pending.clear();
}

std::size_t LineWriter::WriteSome(const char* pData, std::size_t nSize) {
  std::size_t nDone = 0;
  while (nDone < nSize && m_fd >= 0) {
    ssize_t n;
    if (m_kind == Kind::kSocket) {
      n = ::send(m_fd, pData + nDone, nSize - nDone, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (m_kind == Kind::kPipe) {
      n = WriteWithoutSigpipe(m_fd, pData + nDone, nSize - nDone);
    } else {
      n = ::write(m_fd, pData + nDone, nSize - nDone);
    }
    if (n > 0) {
      nDone += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close();  // the reader has gone, or the descriptor cannot be written at all
  }
  return nDone;
}

bool LineWriter::FlushPending() {
  if (m_pending.empty()) return true;
  const std::size_t n = WriteSome(m_pending.data(), m_pending.size());
  m_pending.erase(0, n);
  return m_pending.empty() && m_fd >= 0;
}

void LineWriter::WriteLine(std::string_view line) {
  QueueLine(line);
  FlushLines();
}

void LineWriter::QueueLine(std::string_view line) {
  if (m_fd < 0) return;
  m_queued.append(line);
  m_queued.push_back('\n');
  m_queuedEnds.push_back(m_queued.size());
}

void LineWriter::FlushLines() {
  if (m_queuedEnds.empty()) return;
  WriteQueued();
  // The storage stays for the next lines.
  m_queued.clear();
  m_queuedEnds.clear();
}

void LineWriter::WriteQueued() {
  if (m_fd < 0) return;
  if (!FlushPending()) {
    if (m_fd >= 0) m_nDropped += m_queuedEnds.size();
    return;
  }
  std::vector<std::size_t>& ends = m_queuedEnds;
  if (m_nDropped > 0) {
    // The first line taken says how many went before it.
    std::string note = "  (";
    note += std::to_string(m_nDropped);
    note += m_nDropped == 1 ? " earlier line dropped)" : " earlier lines dropped)";
    m_queued.insert(ends[0] - 1, note);
    for (std::size_t& end : ends) end += note.size();
  }
  const std::size_t nWritten = WriteSome(m_queued.data(), m_queued.size());
  if (m_fd < 0) return;
  // Lines wholly out; a line out in part is finished before any other; the rest are dropped.
  std::size_t nWhole = 0;
  while (nWhole < ends.size() && ends[nWhole] <= nWritten) ++nWhole;
  if (nWhole == ends.size()) {
    m_nDropped = 0;
    return;
  }
  const std::size_t nStart = nWhole == 0 ? 0 : ends[nWhole - 1];
  if (nWritten > nStart) {
    m_pending.assign(m_queued, nWritten, ends[nWhole] - nWritten);
    m_nDropped = ends.size() - nWhole - 1;
  } else {
    // Nothing of this line went out: it is dropped, not kept waiting.
    m_nDropped = (nWhole == 0 ? m_nDropped : 0) + (ends.size() - nWhole);
  }
}
