#pragma once
// For tests: temporary folders of their own, removed with everything in them when they go, and
// the session and configuration folders pointed at such a folder.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kernel::testing {

// A fresh folder under the temporary folder, named after the prefix and made unique.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "orsap-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The whole of a file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the bytes as the whole file, making its folder where missing.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Points XDG_CONFIG_HOME, XDG_CONFIG_DIRS and XDG_RUNTIME_DIR at fresh folders of one temporary
// folder, and restores the variables when it goes.
class ScopedConfigFolders {
 public:
  ScopedConfigFolders() {
    for (const char* name : kNames) {
      const char* old = ::getenv(name);
      m_saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::filesystem::create_directories(Root() / "home");
    std::filesystem::create_directories(Root() / "system");
    std::filesystem::create_directories(RuntimeFolder());
    // A session's runtime folder is its user's alone; Qt warns about any other mode.
    std::filesystem::permissions(RuntimeFolder(), std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (Root() / "home").string().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", ((Root() / "system").string() + ":/etc/xdg").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", RuntimeFolder().string().c_str(), 1);
  }
  ~ScopedConfigFolders() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (m_saved[i]) {
        ::setenv(kNames[i], m_saved[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  ScopedConfigFolders(const ScopedConfigFolders&) = delete;
  ScopedConfigFolders& operator=(const ScopedConfigFolders&) = delete;

  const std::filesystem::path& Root() const { return m_root.Path(); }
  std::filesystem::path RuntimeFolder() const { return Root() / "runtime"; }
  // The program's configuration folder; not made here.
  std::filesystem::path ConfigFolder() const { return Root() / "home" / "ormel"; }
  std::filesystem::path UserFile() const { return ConfigFolder() / "user.reg"; }
  std::filesystem::path SystemFile() const { return Root() / "system" / "ormel" / "system.reg"; }

 private:
  static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"};
  TempFolder m_root;
  std::vector<std::optional<std::string>> m_saved;
};

}  // namespace kernel::testing
