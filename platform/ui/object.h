#pragma once
// The roots of the library's class tree: objects with run-time class records, which a document
// template creates by record, and command targets, which route command ids through their
// command maps. Window thread only.

#include <cstdint>
#include <functional>
#include <vector>

namespace ui {

class CObject;

// A class that can be created by its record: its name and a maker of a new, heap-owned object.
struct CRuntimeClass {
  const char* m_lpszClassName = nullptr;
  CObject* (*m_pfnCreateObject)() = nullptr;

  // A new object of the class, owned by the caller; null when the class cannot be made.
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

class CObject {
 public:
  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
  virtual ~CObject() = default;
};

// The record of a default-constructible class T.
template <class T>
constexpr CRuntimeClass MakeRuntimeClass(const char* pszName) {
  return CRuntimeClass{pszName, []() -> CObject* { return new T; }};
}

// Command notification codes: a menu item or an accelerator sends code 0.
inline constexpr std::uint32_t CN_COMMAND = 0;

class CCmdTarget;

// One route of a command map: a command id, or a control's notification with that code.
struct CommandEntry {
  std::uint32_t nCode = CN_COMMAND;
  std::uint32_t nID = 0;
  std::function<void(CCmdTarget&)> handler;
};

// A class's command routes and its base class's map, searched after its own.
struct CommandMap {
  const CommandMap* pBase = nullptr;
  std::vector<CommandEntry> entries;
};

// A route for command nID to a member of the target class T.
template <class T>
CommandEntry MapCommand(std::uint32_t nID, void (T::*pmf)()) {
  return {CN_COMMAND, nID, [pmf](CCmdTarget& t) { (static_cast<T&>(t).*pmf)(); }};
}
// A route for a control's notification (for example a list's double-click) to a member of T.
template <class T>
CommandEntry MapControlNotify(std::uint32_t nCode, std::uint32_t nID, void (T::*pmf)()) {
  return {nCode, nID, [pmf](CCmdTarget& t) { (static_cast<T&>(t).*pmf)(); }};
}

class CCmdTarget : public CObject {
 public:
  // Runs the handler of the command in this object's map or its bases' maps; false when none
  // of them names it. Frames and views extend this to the objects they route to.
  virtual bool OnCmdMsg(std::uint32_t nID, std::uint32_t nCode = CN_COMMAND);

 protected:
  virtual const CommandMap* GetCommandMap() const;
  static const CommandMap& ThisCommandMap();
};

}  // namespace ui
