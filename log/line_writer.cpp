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

}  // namespace

LineWriter::LineWriter(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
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

LineWriter::~LineWriter() { Close(); }

void LineWriter::Close() {
  if (m_bOwned && m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_bOwned = false;
  m_pending.clear();
}

bool LineWriter::FlushPending() {
  while (!m_pending.empty()) {
    ssize_t n;
    if (m_kind == Kind::kSocket) {
      n = ::send(m_fd, m_pending.data(), m_pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (m_kind == Kind::kPipe) {
      n = WriteWithoutSigpipe(m_fd, m_pending.data(), m_pending.size());
    } else {
      n = ::write(m_fd, m_pending.data(), m_pending.size());
    }
    if (n > 0) {
      m_pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    Close();  // the reader has gone, or the descriptor cannot be written at all
    return false;
  }
  return true;
}

void LineWriter::WriteLine(std::string_view line) {
  if (m_fd < 0) return;
  if (!FlushPending()) {
    ++m_nDropped;
    return;
  }
  m_pending.assign(line);
  if (m_nDropped > 0) {
    m_pending += "  (";
    m_pending += std::to_string(m_nDropped);
    m_pending += m_nDropped == 1 ? " earlier line dropped)" : " earlier lines dropped)";
  }
  m_pending += '\n';
  const std::size_t size = m_pending.size();
  FlushPending();
  if (m_fd < 0) return;
  if (m_pending.size() == size) {
    // Nothing of it went out: the line is dropped, not kept waiting.
    m_pending.clear();
    ++m_nDropped;
    return;
  }
  m_nDropped = 0;
}
