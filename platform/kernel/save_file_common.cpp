#include "platform/kernel/save_file.h"

// What the save does alike on every system: the first failure ends the save and is reported by
// every later call; the bytes of a save by rename are buffered before they reach the new file,
// while an in-place save keeps every byte until Commit writes them over the target; a discarded
// save removes what it made.

namespace kernel {

SaveFile::~SaveFile() { Discard(); }

Result<void> SaveFile::Fail(Error error) {
  Discard();
  m_failed = error;
  return error;
}

Result<void> SaveFile::Write(std::string_view data) {
  if (!m_failed) return m_failed;
  if (m_method == SaveMethod::InPlace) {
    m_buffer.append(data);
    return {};
  }
  if (!m_fdTemp.IsValid()) return NotOpen("write");
  if (m_buffer.size() + data.size() > kBufferSize) {
    if (Result<void> flushed = FlushBuffer(); !flushed) return flushed;
  }
  if (data.size() >= kBufferSize) {
    m_buffer.assign(data);
    return FlushBuffer();
  }
  m_buffer.append(data);
  return {};
}

void SaveFile::Discard() {
  m_fdTemp.Reset();
  if (!m_strTemp.empty()) {
    RemoveFile(m_strTemp);
    m_strTemp.clear();
  }
  // Nothing of an in-place save reaches the target before its commit.
  RemoveCopy();
  CloseAll();
}

void SaveFile::RemoveCopy() {
  if (!m_strCopy.empty()) RemoveFile(m_strCopy);
  m_strCopy.clear();
}

void SaveFile::CloseAll() {
  m_fdTarget.Reset();
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_old.clear();
  m_old.shrink_to_fit();
  m_method = SaveMethod::None;
}

Result<void> SaveFile::FlushBuffer() {
  if (Result<void> written = WriteAll(m_fdTemp.Get(), m_buffer); !written) return Fail(written.error());
  m_buffer.clear();
  return {};
}

}  // namespace kernel
