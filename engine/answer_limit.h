#pragma once
// What one source may draw out in answers: token buckets of answer datagrams. The first
// datagrams of an answer, as many as an ordinary answer has, are charged to the requesting
// station; the rest of a long answer to the host it lives on, which every station of that host
// shares. An answer is cut to what the buckets hold, never delayed. Not thread-safe: the
// receiver alone uses it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "engine/address_key.h"
#include "engine/sap.h"

class AnswerLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBuckets = 4096;  // per kind; beyond it idle buckets are dropped

  // nRate: datagrams per second that one station may draw out in ordinary answers, and one host
  // in the long parts of answers. nOrdinary: the datagrams of an ordinary answer. nLongBurst:
  // what one host may draw out at once beyond ordinary answers.
  void Configure(double nRate, std::size_t nOrdinary, double nLongBurst) {
    m_nRate = nRate;
    m_nOrdinary = nOrdinary;
    m_nStationBurst = std::max(2.0 * nRate, static_cast<double>(nOrdinary));
    m_nHostBurst = std::max(nLongBurst, m_nStationBurst);
    m_stations.clear();
    m_hosts.clear();
  }

  // How many of an answer's datagrams may go to the station on the host now; charges them.
  std::size_t Grant(const IPXAddress& station, const IPXAddress& host, std::size_t nDatagrams, Clock::time_point now) {
    const std::size_t ordinary = std::min(nDatagrams, m_nOrdinary);
    const std::size_t granted = Take(m_stations, station, ordinary, m_nStationBurst, now);
    if (granted < ordinary || nDatagrams == ordinary) return granted;
    return granted + Take(m_hosts, host, nDatagrams - ordinary, m_nHostBurst, now);
  }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  using Buckets = std::unordered_map<AddressKey, Bucket, AddressKeyHash>;

  std::size_t Take(Buckets& buckets, const IPXAddress& a, std::size_t wanted, double burst, Clock::time_point now) {
    const AddressKey key = AddressKey::Of(a);
    auto it = buckets.find(key);
    if (it == buckets.end()) {
      if (buckets.size() >= kBuckets) Sweep(buckets, burst, now);
      // A table still full of drained buckets gives newcomers nothing until some refill.
      if (buckets.size() >= kBuckets) return 0;
      it = buckets.emplace(key, Bucket{burst, now}).first;
    }
    Bucket& b = it->second;
    b.tokens = std::min(burst, b.tokens + m_nRate * std::chrono::duration<double>(now - b.last).count());
    b.last = now;
    const auto granted = static_cast<std::size_t>(std::min(b.tokens, static_cast<double>(wanted)));
    b.tokens -= static_cast<double>(granted);
    return granted;
  }

  // Drops the buckets that have refilled: forgetting them changes nothing.
  void Sweep(Buckets& buckets, double burst, Clock::time_point now) const {
    std::erase_if(buckets, [&](const auto& kv) {
      return kv.second.tokens + m_nRate * std::chrono::duration<double>(now - kv.second.last).count() >= burst;
    });
  }

  double m_nRate = 1024;
  std::size_t m_nOrdinary = 64;
  double m_nStationBurst = 2048;
  double m_nHostBurst = 2048;
  Buckets m_stations;
  Buckets m_hosts;
};
