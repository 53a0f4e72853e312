/*
 * Gives a test its own configuration and runtime folders through the environment, which the whole
 * process shares, so no other thread should read the environment while an instance is built or
 * destroyed.
 */
#pragma once
// For tests: points XDG_CONFIG_HOME, XDG_CONFIG_DIRS and XDG_RUNTIME_DIR at fresh folders of
// one temporary folder, and removes it and restores the variables when it goes.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kernel::testing {

class ScopedConfigFolders {
 public:
  ScopedConfigFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orsap-test-XXXXXX").string();
    // mkdtemp writes the unique suffix into pattern itself, so the copy into m_root has to follow
    // the call.
    if (::mkdtemp(pattern.data())) m_root = pattern;
    for (const char* name : kNames) {
      const char* old = ::getenv(name);
      // nullopt marks a variable that was not set, as distinct from one set to an empty text, so
      // that the destructor can unset it again. Entries keep the order of kNames.
      m_saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::filesystem::create_directories(m_root / "home");
    std::filesystem::create_directories(m_root / "system");
    std::filesystem::create_directories(m_root / "runtime");
    ::setenv("XDG_CONFIG_HOME", (m_root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", ((m_root / "system").string() + ":/etc/xdg").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
  }
  ~ScopedConfigFolders() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (m_saved[i]) {
        ::setenv(kNames[i], m_saved[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
    // With an error_code a failed removal is not thrown; an exception leaving the destructor would
    // end the process.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  ScopedConfigFolders(const ScopedConfigFolders&) = delete;
  ScopedConfigFolders& operator=(const ScopedConfigFolders&) = delete;

  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path RuntimeFolder() const { return m_root / "runtime"; }
  std::filesystem::path UserFile() const { return m_root / "home" / "ormel" / "user.reg"; }
  std::filesystem::path SystemFile() const { return m_root / "system" / "ormel" / "system.reg"; }

 private:
  static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"};
  std::filesystem::path m_root;
  std::vector<std::optional<std::string>> m_saved;
};

}  // namespace kernel::testing
