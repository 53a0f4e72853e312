#pragma once
// The stations that have sent to this agent, each a distinct transport destination, and how
// many of InQ's servers each taught. A server's node carries the index of the station that
// taught it. Not thread-safe: the engine guards it with InQ's lock.

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/address_key.h"
#include "engine/sap.h"

class StationTable {
 public:
  // No station: an overflow of the table, or a node linked before anyone taught it.
  static constexpr std::uint16_t kNone = 0;
  // The agent's own clients: their services are authoritative.
  static constexpr std::uint16_t kLocal = 0xFFFF;
  static constexpr std::size_t kCapacity = 0xFFFE;  // indices 1 to 0xFFFE

  // The index of the station, made when it is new; kNone when the table is full of stations
  // that still teach servers. A station made by Hear has sent to this agent.
  std::uint16_t Hear(const IPXAddress& station) { return Index(station); }
  // The index of the station, or kNone when it has never sent.
  std::uint16_t Find(const IPXAddress& station) const {
    const auto it = m_byKey.find(AddressKey::Of(station));
    return it == m_byKey.end() ? kNone : it->second;
  }

  void Taught(std::uint16_t index) { Adjust(index, +1); }
  void Untaught(std::uint16_t index) { Adjust(index, -1); }
  std::uint32_t TaughtBy(std::uint16_t index) const {
    return index == kLocal ? 0 : m_taught[index];
  }
  // The station that taught the most servers, or kLocal when no station taught any.
  std::uint16_t TopTeacher() const { return m_byTaught.empty() ? kLocal : m_byTaught.rbegin()->second; }

  // Marks the station as told of the change numbered `serial`; false when it already was.
  bool MarkTold(std::uint16_t index, std::uint32_t serial) {
    if (m_told[index] == serial) return false;
    m_told[index] = serial;
    return true;
  }

  void Clear() {
    m_byKey.clear();
    m_keys.assign(1, AddressKey{});
    m_taught.assign(1, 0);
    m_told.assign(1, 0);
    m_listed.assign(1, false);
    m_byTaught.clear();
    m_idle.clear();
  }

  StationTable() { Clear(); }

 private:
  std::uint16_t Index(const IPXAddress& station) {
    const AddressKey key = AddressKey::Of(station);
    if (const auto it = m_byKey.find(key); it != m_byKey.end()) return it->second;
    std::uint16_t index = kNone;
    if (m_keys.size() <= kCapacity) {
      index = static_cast<std::uint16_t>(m_keys.size());
      m_keys.push_back(key);
      m_taught.push_back(0);
      m_told.push_back(0);
      m_listed.push_back(false);
    } else {
      // A station that teaches nothing gives its place up; one that teaches keeps it, so that
      // its servers stay its own.
      while (!m_idle.empty() && index == kNone) {
        const std::uint16_t candidate = m_idle.back();
        m_idle.pop_back();
        m_listed[candidate] = false;
        if (m_taught[candidate] == 0) index = candidate;
      }
      if (index == kNone) return kNone;
      m_byKey.erase(m_keys[index]);
      m_keys[index] = key;
      m_told[index] = 0;
    }
    m_byKey.emplace(key, index);
    ListIdle(index);
    return index;
  }

  void Adjust(std::uint16_t index, int delta) {
    if (index == kLocal) return;
    std::uint32_t& n = m_taught[index];
    if (n > 0) m_byTaught.erase({n, index});
    n = delta > 0 ? n + 1 : (n > 0 ? n - 1 : 0);
    if (n > 0) {
      m_byTaught.insert({n, index});
    } else if (index != kNone) {
      ListIdle(index);
    }
  }
  void ListIdle(std::uint16_t index) {
    if (m_listed[index]) return;
    m_listed[index] = true;
    m_idle.push_back(index);
  }

  std::unordered_map<AddressKey, std::uint16_t, AddressKeyHash> m_byKey;
  std::vector<AddressKey> m_keys;       // by index; index 0 is kNone
  std::vector<std::uint32_t> m_taught;  // servers in InQ that each station taught
  std::vector<std::uint32_t> m_told;    // the last change each station was told of
  std::set<std::pair<std::uint32_t, std::uint16_t>> m_byTaught;  // stations that teach, by count
  std::vector<std::uint16_t> m_idle;    // stations that may teach nothing now, checked when taken
  std::vector<bool> m_listed;           // whether a station is in m_idle
};
