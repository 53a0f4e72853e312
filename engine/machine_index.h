#pragma once
// The distinct machines (network and node) that the nodes of a list name, each counted once
// however many of its servers the list holds. A walk over them costs the number of machines,
// not of servers. Not thread-safe: it is guarded like the list it indexes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/sap.h"

class MachineIndex {
 public:
  void Add(const IPXAddress& address) {
    Slot& slot = m_slots[KeyOf(address)];
    if (slot.nServers++ == 0) {
      slot.position = m_machines.size();
      IPXAddress machine{};
      std::memcpy(machine.network, address.network, 4);
      std::memcpy(machine.node, address.node, 6);
      PutBE16(machine.socket, kSapSocket);
      m_machines.push_back(machine);
    }
  }

  void Remove(const IPXAddress& address) {
    const auto it = m_slots.find(KeyOf(address));
    if (it == m_slots.end() || --it->second.nServers > 0) return;
    const std::size_t position = it->second.position;
    m_slots.erase(it);
    // The last machine takes the freed place, so the walk stays dense.
    if (position + 1 != m_machines.size()) {
      m_machines[position] = m_machines.back();
      m_slots[KeyOf(m_machines[position])].position = position;
    }
    m_machines.pop_back();
  }

  void Clear() {
    m_slots.clear();
    m_machines.clear();
  }

  // One address per machine: its network and node, at the SAP socket.
  const std::vector<IPXAddress>& Machines() const { return m_machines; }

 private:
  struct Key {
    std::uint64_t high;  // network and the node's first four bytes
    std::uint16_t low;   // the node's last two bytes
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      const std::uint64_t x = (k.high ^ (std::uint64_t{k.low} << 48) ^ k.low) * 0x9E3779B97F4A7C15ull;
      return static_cast<std::size_t>(x ^ (x >> 31));
    }
  };
  struct Slot {
    std::size_t nServers = 0;
    std::size_t position = 0;  // in m_machines
  };
  static Key KeyOf(const IPXAddress& a) {
    std::uint64_t high = 0;
    for (std::uint8_t b : a.network) high = (high << 8) | b;
    for (int i = 0; i < 4; ++i) high = (high << 8) | a.node[i];
    return Key{high, static_cast<std::uint16_t>((a.node[4] << 8) | a.node[5])};
  }

  std::unordered_map<Key, Slot, KeyHash> m_slots;
  std::vector<IPXAddress> m_machines;
};
