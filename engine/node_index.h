#pragma once
// The storage of a list's nodes and the indexes over them. Nodes come from a slab of blocks and
// are named by a 32-bit handle, their place in the slab; an index is an open-addressing table
// of 8-byte slots, each a handle and 32 bits of the key's hash, so that a probe reads a node
// only when the hash bits agree and a table costs about ten bytes per node.
// Not thread-safe: both are guarded like the list they serve.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

template <typename Node>
class NodeSlab {
 public:
  using Handle = std::uint32_t;
  static constexpr Handle kNoHandle = 0xFFFFFFFFu;

  // A zero-filled node and its handle, or null when no memory is left.
  Node* Allocate(Handle& handle) {
    if (m_free == nullptr && !AddBlock()) return nullptr;
    Node* node = m_free;
    m_free = node->next;
    handle = static_cast<Handle>(node->id);
    *node = Node{};
    ++m_nLive;
    return node;
  }

  // Gives a node back for reuse; its handle rests in its id meanwhile.
  void Release(Node* node, Handle handle) {
    node->id = static_cast<decltype(node->id)>(handle);
    node->next = m_free;
    m_free = node;
    --m_nLive;
  }

  Node* At(Handle handle) const { return &m_blocks[handle / kBlockNodes][handle % kBlockNodes]; }

  // The handle of a live node; costs a look at every block.
  Handle HandleOf(const Node* node) const {
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
      const Node* first = m_blocks[b].get();
      if (node >= first && node < first + kBlockNodes)
        return static_cast<Handle>(b * kBlockNodes + static_cast<std::size_t>(node - first));
    }
    return kNoHandle;
  }

  // Returns every block to the heap; no node may be used afterwards.
  void Clear() {
    m_blocks.clear();
    m_free = nullptr;
    m_nLive = 0;
  }

  std::size_t Live() const { return m_nLive; }

 private:
  static constexpr std::size_t kBlockNodes = 512;

  bool AddBlock() {
    if (m_blocks.size() >= kNoHandle / kBlockNodes) return false;
    std::unique_ptr<Node[]> block(new (std::nothrow) Node[kBlockNodes]);
    if (!block) return false;
    try {
      m_blocks.push_back(nullptr);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const std::size_t first = (m_blocks.size() - 1) * kBlockNodes;
    // Threaded in order, so that a fresh block hands out its nodes front to back.
    for (std::size_t i = kBlockNodes; i-- > 0;) {
      block[i].id = static_cast<decltype(block[i].id)>(first + i);
      block[i].next = m_free;
      m_free = &block[i];
    }
    m_blocks.back() = std::move(block);
    return true;
  }

  std::vector<std::unique_ptr<Node[]>> m_blocks;
  Node* m_free = nullptr;  // linked through next
  std::size_t m_nLive = 0;
};

// An index of a slab's nodes by a key that each node holds. Traits give Key, KeyOf(node),
// Hash(key) (64 bits) and Matches(node, key).
template <typename Node, typename Traits>
class NodeIndex {
 public:
  using Key = typename Traits::Key;
  using Handle = typename NodeSlab<Node>::Handle;
  static constexpr Handle kNoHandle = NodeSlab<Node>::kNoHandle;

  explicit NodeIndex(const NodeSlab<Node>& slab) : m_slab(slab) {}

  Node* Find(const Key& key) const {
    if (m_slots.empty()) return nullptr;
    const std::uint64_t hash = Traits::Hash(key);
    const auto tag = Tag(hash);
    for (std::size_t i = Home(hash);; i = Next(i)) {
      const Slot& s = m_slots[i];
      if (s.handle == kEmpty) return nullptr;
      if (s.handle != kErased && s.tag == tag) {
        Node* node = m_slab.At(s.handle);
        if (Traits::Matches(node, key)) return node;
      }
    }
  }

  // False when a node with that key is indexed already (the index is then unchanged) or when
  // no memory is left for a larger table.
  bool Insert(const Node* node, Handle handle) {
    if ((m_nUsed + 1) * kLoadDenominator > m_slots.size() * kLoadNumerator && !Grow()) return false;
    const Key key = Traits::KeyOf(node);
    const std::uint64_t hash = Traits::Hash(key);
    const auto tag = Tag(hash);
    std::size_t free = m_slots.size();
    for (std::size_t i = Home(hash);; i = Next(i)) {
      Slot& s = m_slots[i];
      if (s.handle == kEmpty) {
        if (free == m_slots.size()) {
          free = i;
          ++m_nUsed;
        }
        break;
      }
      if (s.handle == kErased) {
        if (free == m_slots.size()) free = i;
      } else if (s.tag == tag && Traits::Matches(m_slab.At(s.handle), key)) {
        return false;
      }
    }
    m_slots[free] = Slot{handle, tag};
    ++m_nCount;
    return true;
  }

  // Removes exactly this node and returns its handle; kNoHandle when it is not the one indexed
  // under its key.
  Handle Erase(const Node* node) {
    if (m_slots.empty()) return kEmpty;
    const std::uint64_t hash = Traits::Hash(Traits::KeyOf(node));
    const auto tag = Tag(hash);
    for (std::size_t i = Home(hash);; i = Next(i)) {
      Slot& s = m_slots[i];
      if (s.handle == kEmpty) return kEmpty;
      if (s.handle != kErased && s.tag == tag && m_slab.At(s.handle) == node) {
        const Handle handle = s.handle;
        s.handle = kErased;
        --m_nCount;
        return handle;
      }
    }
  }

  void Clear() {
    std::vector<Slot>().swap(m_slots);
    m_nCount = m_nUsed = 0;
  }
  std::size_t Count() const { return m_nCount; }

 private:
  struct Slot {
    Handle handle = kEmpty;
    std::uint32_t tag = 0;  // the hash's low half
  };
  static constexpr Handle kEmpty = NodeSlab<Node>::kNoHandle;
  static constexpr Handle kErased = kEmpty - 1;
  // Slots in use (live and erased) stay at most four in five.
  static constexpr std::size_t kLoadNumerator = 4;
  static constexpr std::size_t kLoadDenominator = 5;

  static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
  // The hash's high half picks the home slot, the low half is the tag: independent bits.
  std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> 32) & (m_slots.size() - 1); }
  std::size_t Next(std::size_t i) const { return (i + 1) & (m_slots.size() - 1); }

  // Rebuilds without erased slots, doubling until live nodes fill at most the load limit.
  bool Grow() {
    std::size_t size = m_slots.empty() ? 16 : m_slots.size();
    while ((m_nCount + 1) * kLoadDenominator > size * kLoadNumerator) size *= 2;
    std::vector<Slot> old;
    try {
      old.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    old.swap(m_slots);
    m_nCount = m_nUsed = 0;
    for (const Slot& s : old) {
      if (s.handle == kEmpty || s.handle == kErased) continue;
      const std::uint64_t hash = Traits::Hash(Traits::KeyOf(m_slab.At(s.handle)));
      std::size_t i = Home(hash);
      while (m_slots[i].handle != kEmpty) i = Next(i);
      m_slots[i] = s;
      ++m_nCount;
      ++m_nUsed;
    }
    return true;
  }

  const NodeSlab<Node>& m_slab;
  std::vector<Slot> m_slots;
  std::size_t m_nCount = 0;  // live nodes
  std::size_t m_nUsed = 0;   // slots not empty: live nodes and erased ones
};
