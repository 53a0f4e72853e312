#pragma once
// The one rule by which the program writes whole files, so that a failure never destroys what
// was there and a save never changes what the file is.
//
// Where a new file can take the target's place without changing its identity (the folder may be
// written, the target has one link, and its owner, group and permission bits can be given to the
// new file), the data goes to a new file beside the target, which is renamed over it once every
// byte is written, flushed and closed. Otherwise (a folder that may not be written, a file with
// hard links, a file of another owner) the target is written in place: its old content is first
// copied into the user's cache folder and kept in memory, the new bytes are written over it and
// the file is cut to their length only at the end; a failure puts the old content back, and the
// copy is removed once the file is whole again. A failure never leaves a truncated file.
// A failure is reported as the error number and the call that failed (result.h); what the user
// is shown of it is its caller's to make.
// Any thread; one object is used by one thread at a time.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/result.h"

namespace kernel {

// How a save reaches its target.
enum class SaveMethod { None, Rename, InPlace };

struct SaveOptions {
  // The permission bits of a file that did not exist; without them the umask decides. An
  // existing file keeps its own.
  std::optional<mode_t> newFileMode;
  Durability durability = Durability::Flushed;
};

class SaveFile {
 public:
  SaveFile() = default;
  // Discards what was not committed.
  ~SaveFile();
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // Starts a file for strPath. A symbolic link is followed to the file it names. An existing
  // target must be a regular file that this process may write; it is held with an exclusive
  // flock until the object is done, so a target that another program holds locked fails as
  // the lock does (EWOULDBLOCK; on Windows ERROR_SHARING_VIOLATION). A target written in place
  // must be readable too, and its copy must be made before Open succeeds.
  Result<void> Open(const std::string& strPath, const SaveOptions& options = {});
  // Appends data; after a failure every further call fails with the same error.
  Result<void> Write(std::string_view data);
  // Puts every byte in the target's place: renames the new file over it, or writes it in place.
  // On failure the target is as it was.
  Result<void> Commit();
  // Drops what was not committed; the target stays as it was.
  void Discard();

  // How the save opened reaches its target; None before Open and after a failure.
  SaveMethod Method() const { return m_method; }

  // The file that Commit replaces: the path given, its symbolic links followed.
  const std::string& TargetPath() const { return m_strTarget; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  Result<void> Fail(Error error);
  // What a call on a save that is not open reports: the system's bad descriptor.
  static Error NotOpen(const char* operation);
  // Removes a file the save made; errors are ignored, as there is nothing left to undo.
  static void RemoveFile(const std::string& path);
  Result<void> FlushBuffer();
  Result<void> StartInPlace();
  Result<void> CommitInPlace();
  bool RestoreInPlace();
  void RemoveCopy();
  void CloseAll();

  UniqueFd m_fdTarget;  // the existing target, locked; none when the target is new
  UniqueFd m_fdTemp;    // the new file while it is written (Rename)
  std::string m_strTarget;
  std::string m_strTemp;
  std::string m_strCopy;  // the old content's copy in the cache folder (InPlace)
  std::string m_old;      // the old content (InPlace)
  std::string m_buffer;   // Rename: bytes not yet written; InPlace: every byte, written at Commit
  SaveOptions m_options;
  SaveMethod m_method = SaveMethod::None;
  Result<void> m_failed;  // the first failure, which every later call reports
};

}  // namespace kernel
