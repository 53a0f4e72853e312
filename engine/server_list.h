#pragma once
// A server list: its nodes in the protocol's order (appends at the tail), an index by name so
// that look-ups and removals cost the same at any length, and its log lines, which go to the
// callback it was made with. The index by id is made by the first look-up by id, so a list that
// is never searched by id (InQ) never pays for one. A list carries no lock: its owner guards it.

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/machine_index.h"
#include "engine/node_index.h"
#include "engine/sap.h"

struct SAPListNode {
  SAPListNode* next;
  SAPListNode* prev;
  std::int32_t id;
  SAPPacket packet;  // operation (zero until first advertised or withdrawn) and the entry
  // Which station taught the server, an index of the engine's station table: two bytes, kept
  // small because every known server has one. Zero-filled like the rest of a new node.
  std::uint16_t station;
};
using SAPClientListNode = SAPListNode;     // a node of InQ
using SAPAdvertiseListNode = SAPListNode;  // a node of OutQ

// Nodes come from the list's own slab. A check, when set, is asked before each allocation and
// false makes it fail as if no memory were left, so that the out-of-memory paths can be
// exercised. Returns the previous check; null removes it.
using NodeAllocationCheck = bool (*)();
NodeAllocationCheck SetNodeAllocationCheck(NodeAllocationCheck check);

class SAPServerList {
 public:
  // Receives each line the list logs, formatted.
  using LogLine = std::function<void(const char* pszLine)>;

  SAPServerList(const char* pszLabel, LogLine log);
  ~SAPServerList();
  SAPServerList(const SAPServerList&) = delete;
  SAPServerList& operator=(const SAPServerList&) = delete;

  SAPListNode* head = nullptr;
  SAPListNode* tail = nullptr;
  std::int32_t nextId = 0;  // never reset, not even by FreeList

  const char* Label() const { return m_pszLabel; }
  std::size_t Count() const { return m_slab.Live(); }
  // Every distinct machine that the list's servers run on, once each.
  const std::vector<IPXAddress>& Machines() const { return m_machines.Machines(); }

  // Links a node at the tail without an id of its own (id 0) and without advancing nextId.
  // False when no memory is left.
  [[nodiscard]] bool LinkWithoutId(const SAPServerEntry& entry);

  // Where a search that goes round the list resumes: a node of the list or null (the head). The
  // list keeps it valid: removing its node moves it to the next one, FreeList clears it.
  SAPListNode* ResumePoint() const { return m_pResume; }
  void SetResumePoint(SAPListNode* node) { m_pResume = node; }

 private:
  friend bool AppendNode(SAPServerList&, const SAPServerEntry&);
  friend SAPListNode* FindNodeByName(SAPServerList&, std::string_view);
  friend SAPListNode* FindNodeById(SAPServerList&, std::int32_t);
  friend bool RemoveNode(SAPServerList&, const SAPServerEntry&);
  friend void FreeList(SAPServerList&);

  SAPListNode* Link(const SAPServerEntry& entry, bool withId);
  // Unlinks the node from the list and its indexes and gives it back to the slab.
  void Remove(SAPListNode* node);
  void IndexIds();
  void Log(const char* pszFormat, ...) const __attribute__((format(printf, 2, 3)));

  const char* const m_pszLabel;
  const LogLine m_log;
  struct ByName {
    using Key = std::string_view;
    static Key KeyOf(const SAPListNode* node) { return EntryName(node->packet.entry); }
    static std::uint64_t Hash(Key key) { return std::hash<std::string_view>{}(key); }
    static bool Matches(const SAPListNode* node, Key key) { return NamesEqual(KeyOf(node), key); }
  };
  struct ById {
    using Key = std::int32_t;
    static Key KeyOf(const SAPListNode* node) { return node->id; }
    static std::uint64_t Hash(Key key) {
      const std::uint64_t x = static_cast<std::uint32_t>(key) * 0x9E3779B97F4A7C15ull;
      return x ^ (x >> 29);
    }
    static bool Matches(const SAPListNode* node, Key key) { return node->id == key; }
  };
  NodeSlab<SAPListNode> m_slab;
  NodeIndex<SAPListNode, ByName> m_byName{m_slab};
  NodeIndex<SAPListNode, ById> m_byId{m_slab};  // nodes that AppendNode numbered, once made
  bool m_bIdsIndexed = false;
  MachineIndex m_machines;
  std::size_t m_nUnnamed = 0;   // nodes whose name is already indexed by an earlier node
  std::size_t m_nZeroIds = 0;   // nodes whose id is 0: linked without one, or the first appended
  SAPListNode* m_pResume = nullptr;
};

// True: appended with the list's next id; false: no memory (logged).
bool AppendNode(SAPServerList& list, const SAPServerEntry& entry);
// The first node with that name, or null.
SAPListNode* FindNodeByName(SAPServerList& list, std::string_view name);
// The first node with that id, or null.
SAPListNode* FindNodeById(SAPServerList& list, std::int32_t id);
// True when the first node with the entry's name was unlinked and freed; false when none has it.
bool RemoveNode(SAPServerList& list, const SAPServerEntry& entry);
// Frees every node and logs how many.
void FreeList(SAPServerList& list);
