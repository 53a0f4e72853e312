#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/paths.h"
#include "platform/registry/locale_international.h"

namespace registry {

enum class Root { CurrentUser, LocalMachine };

struct KeyObject {
  Root root;
  std::string path;  // below the root, normalized; empty for the root itself
  bool bPredefined = false;
  bool bFullAccess = false;
};

namespace {

KeyObject g_currentUser{Root::CurrentUser, {}, true, true};
KeyObject g_localMachine{Root::LocalMachine, {}, true, true};

// Larger files are taken as damaged: a settings file never grows that far.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

constexpr std::string_view kInternationalPath = "Control Panel\\International";

std::string_view RootName(Root root) {
  return root == Root::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string FullPath(const KeyObject& key) {
  std::string full(RootName(key.root));
  if (!key.path.empty()) full += "\\" + key.path;
  return full;
}

std::string FolderOf(Root root) {
  if (root == Root::CurrentUser) return kernel::ConfigFolder();
  std::string first = "/etc/xdg";
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && *dirs) {
    const std::string_view all(dirs);
    const std::string_view head = all.substr(0, all.find(':'));
    if (!head.empty()) first = std::string(head);
  }
  return kernel::JoinPath(first, "ormel");
}

std::string FileOf(Root root) {
  return kernel::JoinPath(FolderOf(root), root == Root::CurrentUser ? "user.reg" : "system.reg");
}

mode_t DefaultMode(Root root) { return root == Root::CurrentUser ? 0600 : 0644; }

bool ValidName(std::string_view name) {
  return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// The file's tree. Missing: empty and clean. Unreadable or too large: empty and not clean.
struct LoadedFile {
  ParsedRegFile parsed;
  mode_t mode = 0;
};

// The file's text and permission bits; a missing file is empty. Fails where the file cannot be
// read, is not a regular file or is too large.
kernel::Result<std::string> ReadFileText(Root root, mode_t& mode) {
  // Non-blocking, so that a FIFO in the file's place cannot stall the caller; it is refused below.
  const kernel::UniqueFd fd(::open(FileOf(root).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsValid()) {
    if (errno == ENOENT) return std::string();
    return kernel::LastError("open");
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return kernel::LastError("fstat");
  if (!S_ISREG(st.st_mode)) return kernel::Error{EINVAL, "open"};
  if (st.st_size > kMaxFileSize) return kernel::Error{EFBIG, "open"};
  mode = st.st_mode & 07777;
  std::string text;
  if (kernel::Result<void> read = kernel::ReadAll(fd.Get(), text, static_cast<std::size_t>(kMaxFileSize)); !read) {
    return read.error();
  }
  return text;
}

LoadedFile LoadFile(Root root) {
  LoadedFile loaded;
  loaded.mode = DefaultMode(root);
  const kernel::Result<std::string> text = ReadFileText(root, loaded.mode);
  if (text) {
    loaded.parsed = ParseRegFile(*text);
  } else {
    loaded.parsed.bClean = false;
  }
  return loaded;
}

// The file that a write replaces: the root's file, or what a symbolic link in its place leads
// to, so that a settings file kept elsewhere (a dotfiles checkout) is written through the link.
// A link that cannot be followed is written as far as it was followed.
std::string WriteTarget(const std::string& file) {
  std::string path = file;
  [[maybe_unused]] const kernel::Result<void> resolved = kernel::ResolveLinks(path);
  return path;
}

// Takes the exclusive lock of a root's file, which lasts as long as the descriptor; writers take
// it, readers rely on the rename.
kernel::Result<kernel::UniqueFd> LockFile(Root root) {
  if (kernel::Result<void> folder = kernel::EnsureFolder(FolderOf(root), root == Root::CurrentUser ? 0700 : 0755);
      !folder) {
    return folder.error();
  }
  kernel::UniqueFd fd(::open((FileOf(root) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, DefaultMode(root)));
  if (!fd.IsValid()) return kernel::LastError("open");
  if (kernel::Result<void> locked = kernel::LockExclusive(fd.Get()); !locked) return locked.error();
  return fd;
}

// Re-reads the file under the lock, applies the change and replaces the file when the change
// altered the tree. A damaged file is never replaced; bStore refuses it even when nothing
// would change, so a stored value never reports success on such a file. The registry's callers
// see a file that cannot be locked or written as AccessDenied, one that could not be replaced
// as WriteFailed.
Status Modify(Root root, bool bStore, const std::function<bool(RegTree&)>& change) {
  const kernel::Result<kernel::UniqueFd> lock = LockFile(root);
  if (!lock) return Status::AccessDenied;
  const std::string file = FileOf(root);
  if (::access(file.c_str(), W_OK) != 0 && errno != ENOENT) return Status::AccessDenied;
  LoadedFile loaded = LoadFile(root);
  if (bStore && !loaded.parsed.bClean) return Status::BadFile;
  if (!change(loaded.parsed.tree)) return Status::Success;
  if (!loaded.parsed.bClean) return Status::BadFile;
  const kernel::Result<void> replaced =
      kernel::ReplaceFileAtomically(WriteTarget(file), SerializeRegFile(loaded.parsed.tree), loaded.mode);
  return replaced ? Status::Success : Status::WriteFailed;
}

std::string ChildPath(const KeyObject& parent, std::string_view subKey) {
  const std::string sub = NormalizeKeyPath(subKey);
  if (parent.path.empty()) return sub;
  if (sub.empty()) return parent.path;
  return parent.path + "\\" + sub;
}

bool IsInternational(const KeyObject& key) {
  return key.root == Root::CurrentUser && EqualNoCase(key.path, kInternationalPath);
}

}  // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

Status CreateKey(HKEY parent, std::string_view subKey, HKEY* result) {
  if (!parent || !result) return Status::InvalidHandle;
  if (!parent->bFullAccess) return Status::AccessDenied;
  if (!ValidName(subKey)) return Status::InvalidParameter;
  KeyObject key{parent->root, ChildPath(*parent, subKey), false, true};
  const std::string full = FullPath(key);
  const Status status = Modify(key.root, false, [&](RegTree& tree) {
    if (key.path.empty() || tree.FindKey(full)) return false;
    tree.EnsureKey(full);
    return true;
  });
  if (status != Status::Success) return status;
  *result = new KeyObject(std::move(key));
  return Status::Success;
}

Status OpenKey(HKEY parent, std::string_view subKey, HKEY* result) {
  if (!parent || !result) return Status::InvalidHandle;
  if (!ValidName(subKey)) return Status::InvalidParameter;
  KeyObject key{parent->root, ChildPath(*parent, subKey), false, false};
  if (!key.path.empty() && !IsInternational(key) && !LoadFile(key.root).parsed.tree.FindKey(FullPath(key))) {
    return Status::NotFound;
  }
  *result = new KeyObject(std::move(key));
  return Status::Success;
}

Status QueryValue(HKEY key, std::string_view name, std::uint32_t* type, void* data, std::size_t* size) {
  if (!key) return Status::InvalidHandle;
  if (!size) return Status::InvalidParameter;
  const LoadedFile loaded = LoadFile(key->root);
  std::uint32_t foundType = REG_NONE;
  std::string bytes;
  const RegKey* found = loaded.parsed.tree.FindKey(FullPath(*key));
  const RegValue* value = found ? found->FindValue(name) : nullptr;
  if (value) {
    foundType = value->type;
    bytes = value->data;
  } else if (std::optional<std::string> text =
                 IsInternational(*key) ? InternationalValueFromLocale(name) : std::nullopt) {
    foundType = REG_SZ;
    bytes = std::move(*text);
    bytes.push_back('\0');
  } else {
    return Status::NotFound;
  }
  if (type) *type = foundType;
  if (!data) {
    *size = bytes.size();
    return Status::Success;
  }
  if (*size < bytes.size()) {
    *size = bytes.size();
    return Status::MoreData;
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  *size = bytes.size();
  return Status::Success;
}

Status SetValue(HKEY key, std::string_view name, std::uint32_t type, const void* data, std::size_t size) {
  if (!key) return Status::InvalidHandle;
  if (!key->bFullAccess) return Status::AccessDenied;
  if (!ValidName(name) || (size > 0 && !data)) return Status::InvalidParameter;
  const std::string full = FullPath(*key);
  const std::string_view bytes(static_cast<const char*>(data), size);
  return Modify(key->root, true, [&](RegTree& tree) { return tree.EnsureKey(full).SetValue(name, type, bytes); });
}

Status CloseKey(HKEY key) {
  if (!key) return Status::InvalidHandle;
  if (!key->bPredefined) delete key;
  return Status::Success;
}

std::string RootFilePath(HKEY root) {
  return root ? FileOf(root->root) : std::string();
}

}  // namespace registry
