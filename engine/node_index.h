#pragma once
// An open-addressing hash index of list nodes by a key that each node holds. Slots keep the
// key's hash beside the node pointer, so a probe touches a node only when the hashes agree.
// Not thread-safe: it is guarded like the list it indexes.

#include <cstddef>
#include <cstdint>
#include <vector>

struct SAPListNode;

template <typename Traits>
class NodeIndex {
 public:
  using Key = typename Traits::Key;

  SAPListNode* Find(const Key& key) const {
    if (m_slots.empty()) return nullptr;
    const std::uint64_t hash = Traits::Hash(key);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& s = m_slots[i];
      if (s.node == nullptr) return nullptr;
      if (s.node != Tombstone() && s.hash == hash && Traits::Matches(s.node, key)) return s.node;
    }
  }

  // False when a node with that key is indexed already; the index is then unchanged.
  bool Insert(SAPListNode* node) {
    if ((m_nUsed + 1) * 2 > m_slots.size()) Grow();
    const Key key = Traits::KeyOf(node);
    const std::uint64_t hash = Traits::Hash(key);
    std::size_t free = m_slots.size();
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      Slot& s = m_slots[i];
      if (s.node == nullptr) {
        if (free == m_slots.size()) {
          free = i;
          ++m_nUsed;
        }
        break;
      }
      if (s.node == Tombstone()) {
        if (free == m_slots.size()) free = i;
      } else if (s.hash == hash && Traits::Matches(s.node, key)) {
        return false;
      }
    }
    m_slots[free] = Slot{hash, node};
    ++m_nCount;
    return true;
  }

  // Removes exactly this node; false when it is not the one indexed under its key.
  bool Erase(const SAPListNode* node) {
    if (m_slots.empty()) return false;
    const std::uint64_t hash = Traits::Hash(Traits::KeyOf(node));
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      Slot& s = m_slots[i];
      if (s.node == nullptr) return false;
      if (s.node == node) {
        s.node = Tombstone();
        --m_nCount;
        return true;
      }
    }
  }

  void Clear() {
    m_slots.clear();
    m_nCount = m_nUsed = 0;
  }
  std::size_t Count() const { return m_nCount; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    SAPListNode* node = nullptr;  // null: never used; Tombstone(): erased
  };
  static SAPListNode* Tombstone() { return reinterpret_cast<SAPListNode*>(alignof(std::max_align_t)); }
  std::size_t Mask() const { return m_slots.size() - 1; }

  // Rebuilds without tombstones, doubling until live nodes fill at most half the slots.
  void Grow() {
    std::size_t size = m_slots.empty() ? 16 : m_slots.size();
    while (size < (m_nCount + 1) * 2) size *= 2;
    std::vector<Slot> old(size);
    old.swap(m_slots);
    m_nCount = m_nUsed = 0;
    for (const Slot& s : old) {
      if (s.node != nullptr && s.node != Tombstone()) {
        for (std::size_t i = s.hash & Mask();; i = (i + 1) & Mask()) {
          if (m_slots[i].node == nullptr) {
            m_slots[i] = s;
            ++m_nCount;
            ++m_nUsed;
            break;
          }
        }
      }
    }
  }

  std::vector<Slot> m_slots;
  std::size_t m_nCount = 0;  // live nodes
  std::size_t m_nUsed = 0;   // slots not null: live nodes and tombstones
};
