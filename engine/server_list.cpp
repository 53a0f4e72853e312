#include "engine/server_list.h"

#include <cstdio>
#include <new>

#include "engine/engine.h"

namespace {

SAPListNode* AllocateZeroed() { return new (std::nothrow) SAPListNode{}; }

NodeAllocator g_allocate = AllocateZeroed;

void LogEntryChange(const SAPServerList& list, const SAPServerEntry& e, const char* what) {
  const std::string_view name = EntryName(e);
  list.Engine().Log("[SAP] %s, %.*s @ %02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X %s", list.Label(),
                    static_cast<int>(name.size()), name.data(), e.address.network[0], e.address.network[1],
                    e.address.network[2], e.address.network[3], e.address.node[0], e.address.node[1],
                    e.address.node[2], e.address.node[3], e.address.node[4], e.address.node[5], what);
}

}  // namespace

NodeAllocator SetNodeAllocator(NodeAllocator allocator) {
  const NodeAllocator previous = g_allocate;
  g_allocate = allocator ? allocator : AllocateZeroed;
  return previous;
}

SAPServerList::SAPServerList(SAPEngine& engine, const char* pszLabel, bool bInQ)
    : m_engine(engine), m_pszLabel(pszLabel), m_bInQ(bInQ) {}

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
  return node;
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
}

int AppendNode(SAPServerList& list, const SAPServerEntry& entry) {
  if (!list.Link(entry, true)) {
    list.Engine().Log("[SAP] Out of memory on SAPAdvertiseListNode allocation!");
    return 0;
  }
  return 1;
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

int RemoveNode(SAPServerList& list, const SAPServerEntry& entry) {
  SAPListNode* node = FindNodeByName(list, EntryName(entry));
  if (!node) return 0;
  list.Unlink(node);
  delete node;
  return 1;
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
  list.m_nUnnamed = list.m_nUnnumbered = 0;
  list.Engine().Log("%d SAPNodes freed!", count);
}

int AddServer(SAPServerList& list, const SAPServerEntry& entry) {
  const std::string_view name = EntryName(entry);
  if (name.empty() || FindNodeByName(list, name)) return -1;
  char what[32];
  std::snprintf(what, sizeof what, "added,%d hop(s)", static_cast<std::int16_t>(GetBE16(entry.hops)));
  LogEntryChange(list, entry, what);
  const int appended = AppendNode(list, entry);
  if (list.IsInQ()) PropagateEntry(list.Engine(), entry);
  return appended ? 0 : 1;
}

int DeleteServer(SAPServerList& list, const SAPServerEntry& entry) {
  const std::string_view name = EntryName(entry);
  if (name.empty()) return 1;
  if (!FindNodeByName(list, name)) return 0;
  char what[32];
  std::snprintf(what, sizeof what, "deleted,%d hops", static_cast<std::int16_t>(GetBE16(entry.hops)));
  LogEntryChange(list, entry, what);
  if (!RemoveNode(list, entry)) return 0;
  if (list.IsInQ()) PropagateEntry(list.Engine(), entry);
  return 1;
}

void PropagateEntry(SAPEngine& engine, const SAPServerEntry& entry) {
  SAPPacket packet{};
  PutBE16(packet.operation, kSapGeneralResponse);
  packet.entry = entry;
  const IPXAddress own = engine.m_ownAddress;
  for (const SAPListNode* node = engine.InQ.head; node; node = node->next) {
    const IPXAddress& server = node->packet.entry.address;
    if (SameMachine(server, entry.address) || SameMachine(server, own)) continue;
    IPXAddress to = server;
    PutBE16(to.socket, kSapSocket);
    SendPacket(engine, engine.m_advertiseSocket, to, &packet, sizeof packet);
  }
}
