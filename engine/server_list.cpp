#include "engine/server_list.h"

#include <cstdarg>
#include <new>

#include "engine/log_event.h"

namespace {

SAPListNode* AllocateZeroed() { return new (std::nothrow) SAPListNode{}; }

NodeAllocator g_allocate = AllocateZeroed;

}  // namespace

NodeAllocator SetNodeAllocator(NodeAllocator allocator) {
  const NodeAllocator previous = g_allocate;
  g_allocate = allocator ? allocator : AllocateZeroed;
  return previous;
}

SAPServerList::SAPServerList(const char* pszLabel, LogLine log) : m_pszLabel(pszLabel), m_log(std::move(log)) {}

SAPServerList::~SAPServerList() {
  for (SAPListNode* node = head; node;) {
    SAPListNode* next = node->next;
    delete node;
    node = next;
  }
}

SAPListNode* SAPServerList::Link(const SAPServerEntry& entry, bool withId) {
  SAPListNode* node = g_allocate();
  if (!node) return nullptr;
  node->packet.entry = entry;
  node->next = nullptr;
  node->prev = tail;
  if (withId) {
    node->id = nextId++;
    m_byId.Insert(node);
  } else {
    ++m_nUnnumbered;
  }
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  if (!m_byName.Insert(node)) ++m_nUnnamed;
  m_machines.Add(entry.address);
  return node;
}

void SAPServerList::Log(const char* pszFormat, ...) const {
  if (!m_log) return;
  va_list args;
  va_start(args, pszFormat);
  const engine::FormattedLine line = engine::FormatLineV(pszFormat, args);
  va_end(args);
  m_log(line.text);
}

bool SAPServerList::LinkWithoutId(const SAPServerEntry& entry) { return Link(entry, false) != nullptr; }

void SAPServerList::Unlink(SAPListNode* node) {
  (node->prev ? node->prev->next : head) = node->next;
  (node->next ? node->next->prev : tail) = node->prev;
  if (m_byName.Erase(node)) {
    // A later node of the same name, linked by AppendNode alone, takes over the index.
    if (m_nUnnamed > 0) {
      const std::string_view name = EntryName(node->packet.entry);
      for (SAPListNode* n = node->next; n; n = n->next) {
        if (NamesEqual(EntryName(n->packet.entry), name)) {
          m_byName.Insert(n);
          --m_nUnnamed;
          break;
        }
      }
    }
  } else {
    --m_nUnnamed;
  }
  if (!m_byId.Erase(node)) --m_nUnnumbered;
  m_machines.Remove(node->packet.entry.address);
}

bool AppendNode(SAPServerList& list, const SAPServerEntry& entry) {
  if (!list.Link(entry, true)) {
    list.Log("[SAP] Out of memory on SAPAdvertiseListNode allocation!");
    return false;
  }
  return true;
}

SAPListNode* FindNodeByName(SAPServerList& list, std::string_view name) {
  if (list.m_nUnnamed == 0) {
    return list.m_byName.Find(name);
  }
  for (SAPListNode* node = list.head; node; node = node->next) {
    if (NamesEqual(EntryName(node->packet.entry), name)) return node;
  }
  return nullptr;
}

SAPListNode* FindNodeById(SAPServerList& list, std::int32_t id) {
  // Nodes linked without an id carry id 0; with any of them about, 0 is found by walking.
  if (id == 0 && list.m_nUnnumbered > 0) {
    for (SAPListNode* node = list.head; node; node = node->next) {
      if (node->id == 0) return node;
    }
    return nullptr;
  }
  return list.m_byId.Find(id);
}

bool RemoveNode(SAPServerList& list, const SAPServerEntry& entry) {
  SAPListNode* node = FindNodeByName(list, EntryName(entry));
  if (!node) return false;
  list.Unlink(node);
  delete node;
  return true;
}

void FreeList(SAPServerList& list) {
  int count = 0;
  for (SAPListNode* node = list.head; node;) {
    SAPListNode* next = node->next;
    delete node;
    node = next;
    ++count;
  }
  list.head = list.tail = nullptr;
  list.m_byName.Clear();
  list.m_byId.Clear();
  list.m_machines.Clear();
  list.m_nUnnamed = list.m_nUnnumbered = 0;
  list.Log("%d SAPNodes freed!", count);
}
