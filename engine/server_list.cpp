/*
 * Keeps server records in the order they were linked, with an index by name, an index by id made
 * on demand and a tally of the machines they run on. Link enters a new node in all of these and
 * Remove takes one out of them, while FreeList empties everything at once. Nodes that the name
 * index does not hold are counted, and while that count is above zero, look-ups by name walk the
 * list instead.
 */
#include "engine/server_list.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/log_event.h"

namespace {

std::atomic<NodeAllocationCheck> g_check{nullptr};

}  // namespace

NodeAllocationCheck SetNodeAllocationCheck(NodeAllocationCheck check) { return g_check.exchange(check); }

SAPServerList::SAPServerList(const char* pszLabel, LogLine log) : m_pszLabel(pszLabel), m_log(std::move(log)) {}

SAPServerList::~SAPServerList() = default;

SAPListNode* SAPServerList::Link(const SAPServerEntry& entry, bool withId) {
  if (const NodeAllocationCheck check = g_check.load(std::memory_order_relaxed); check && !check()) return nullptr;
  NodeSlab<SAPListNode>::Handle handle = 0;
  SAPListNode* node = m_slab.Allocate(handle);
  if (!node) return nullptr;
  node->packet.entry = entry;
  node->prev = tail;
  // The id is drawn only once the allocation has succeeded, so a failed append uses none up. The
  // first append gets 0 because nextId starts there.
  if (withId) node->id = nextId++;
  if (node->id == 0) {
    ++m_nZeroIds;
  } else if (m_bIdsIndexed && !m_byId.Insert(node, handle)) {
    m_byId.Clear();
    m_bIdsIndexed = false;  // made again by the next look-up by id
  }
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  // Of two nodes called twin only the first enters the index; the second raises m_nUnnamed to 1,
  // which sends FindNodeByName to the list walk.
  if (!m_byName.Insert(node, handle)) ++m_nUnnamed;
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

void SAPServerList::Remove(SAPListNode* node) {
  // Moved on before the node goes, or a resumed search would start in a released node. Removing
  // the tail leaves null, which means the head.
  if (m_pResume == node) m_pResume = node->next;
  (node->prev ? node->prev->next : head) = node->next;
  (node->next ? node->next->prev : tail) = node->prev;
  auto handle = m_byName.Erase(node);
  if (handle != m_byName.kNoHandle) {
    // A later node of the same name, linked by AppendNode alone, takes over the index.
    if (m_nUnnamed > 0) {
      const std::string_view name = EntryName(node->packet.entry);
      for (SAPListNode* n = node->next; n; n = n->next) {
        if (NamesEqual(EntryName(n->packet.entry), name)) {
          // When the first of two twins goes, the second enters the index and m_nUnnamed falls
          // from 1 to 0, so look-ups use the index again.
          if (m_byName.Insert(n, m_slab.HandleOf(n))) --m_nUnnamed;
          break;
        }
      }
    }
  } else {
    --m_nUnnamed;
    handle = m_slab.HandleOf(node);
  }
  if (node->id == 0) {
    --m_nZeroIds;
  } else if (m_bIdsIndexed) {
    m_byId.Erase(node);
  }
  m_machines.Remove(node->packet.entry.address);
  m_slab.Release(node, handle);
}

void SAPServerList::IndexIds() {
  m_bIdsIndexed = true;
  for (SAPListNode* node = head; node; node = node->next) {
    // An index that lacks even one id could report a listed node as absent, so it is dropped whole
    // and FindNodeById walks the list.
    if (node->id != 0 && !m_byId.Insert(node, m_slab.HandleOf(node))) {
      m_byId.Clear();
      m_bIdsIndexed = false;
      return;
    }
  }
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
  // Id 0 is carried by the first node ever appended and by every node linked without an id:
  // the first of them is found by walking. The index holds every other id.
  if (id != 0 && !list.m_bIdsIndexed) list.IndexIds();
  if (id != 0 && list.m_bIdsIndexed) return list.m_byId.Find(id);
  if (id == 0 && list.m_nZeroIds == 0) return nullptr;
  for (SAPListNode* node = list.head; node; node = node->next) {
    if (node->id == id) return node;
  }
  return nullptr;
}

bool RemoveNode(SAPServerList& list, const SAPServerEntry& entry) {
  SAPListNode* node = FindNodeByName(list, EntryName(entry));
  if (!node) return false;
  list.Remove(node);
  return true;
}

void FreeList(SAPServerList& list) {
  // Count reads the slab, so it is taken before the slab is cleared.
  const std::size_t count = list.Count();
  list.head = list.tail = nullptr;
  list.m_pResume = nullptr;
  list.m_byName.Clear();
  list.m_byId.Clear();
  list.m_slab.Clear();
  list.m_machines.Clear();
  list.m_nUnnamed = list.m_nZeroIds = 0;
  list.Log("%d SAPNodes freed!", static_cast<int>(count));
}
