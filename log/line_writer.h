#pragma once
// Lines to a descriptor whose reader may stop reading: a write never waits for the reader.
//
// The descriptor given (standard error, say) keeps its own flags, which other processes may
// share: pipes, FIFOs and terminals are written through a non-blocking descriptor of the
// writer's own, sockets with a non-blocking send, regular files as they are. A line the reader
// cannot take at once is dropped whole; the next line written says how many were dropped. A
// line that went out in part is finished before any other. A reader that has gone for good
// ends the writing without a signal. One thread at a time.
//
// Lines may be queued and written together, in one write: each is still taken or dropped whole
// as if written alone. Lines still queued when the writer goes are written first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class LineWriter {
 public:
  // fd stays open and is not closed by the writer.
  explicit LineWriter(int fd);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes the line and a line feed, or counts it as dropped; lines queued before go first.
  void WriteLine(std::string_view line);
  // Keeps the line for the next FlushLines.
  void QueueLine(std::string_view line);
  // Writes the queued lines, each with its line feed, as far as the reader takes them at once.
  void FlushLines();
  // Bytes queued.
  std::size_t Queued() const { return m_queued.size(); }
  // Counts lines lost before they reached the writer; the next line written says them too.
  void CountDropped(std::uint64_t nLines) { m_nDropped += nLines; }

  std::uint64_t Dropped() const { return m_nDropped; }
  // False once the reader has gone for good, and from the start for the null device, to
  // which nothing is written.
  bool IsOpen() const { return m_fd >= 0; }

 private:
  enum class Kind { kStream, kPipe, kSocket };

  // Writes what it can of the queued lines; the caller then empties the queue.
  void WriteQueued();
  // Writes what it can of m_pending; true when all of it is out.
  bool FlushPending();
  // Writes what it can of the data at once; the bytes written. Closes the writer when the
  // reader has gone.
  std::size_t WriteSome(const char* pData, std::size_t nSize);
  void Close();

  int m_fd = -1;
  bool m_bOwned = false;
  Kind m_kind = Kind::kStream;
  std::string m_pending;  // the unwritten end of the last line begun
  std::string m_queued;  // lines queued, each with its line feed
  std::vector<std::size_t> m_queuedEnds;  // where each queued line ends in m_queued
  std::uint64_t m_nDropped = 0;
};
