// The wait for a SAP answer: how soon it wakes once the answer is handed over, and what it
// costs while nothing comes. Baselines: a bare condition variable and a plain sleep.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "engine/client_ops.h"
#include "engine/engine.h"
#include "engine/inbound.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the calling thread's CPU time alone, so both readings of a difference must come from the
// same thread.
double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sorts the caller's samples in place and needs at least one. With 2,000 samples the median is
// element 1000 and the 99th percentile element 1980.
void Report(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// Runs one waiter thread per iteration-round and measures from hand-over to wake-up.
template <typename Wait, typename Wake, typename Reset>
void MeasureWake(benchmark::State& state, Wait wait, Wake wake, Reset reset) {
  std::vector<double> micros;
  for (auto _ : state) {
    // Must run before the waiter starts: a result left from the previous round would end the new
    // wait at once.
    reset();
    // Set just before wait() is entered, so it shows only that the thread is running; the sleep
    // below covers the remaining steps into the wait.
    std::atomic<bool> waiting{false};
    Clock::time_point woke;
    std::thread waiter([&] {
      waiting = true;
      wait();
      // Written by the waiter and read here only after join(), which orders the two accesses
      // without a lock.
      woke = Clock::now();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // let it fall asleep
    const auto handed = Clock::now();
    wake();
    waiter.join();
    const double us = std::chrono::duration<double, std::micro>(woke - handed).count();
    micros.push_back(us);
    // Manual time, in seconds, leaves the thread's creation and the 300 us sleep out of the
    // reported figure.
    state.SetIterationTime(us / 1e6);
  }
  Report(state, micros);
}

// The engine is not started and its factory yields no station: the answer goes straight to
// LearnQueryResponse, so no network time enters the figure.
void BM_AnswerWakeUp(benchmark::State& state) {
  SAPEngine engine([] { return std::shared_ptr<ipx::Stack>(); }, [](const char*) {});
  SAPServerEntry answer{};
  PutBE16(answer.serviceType, kSapServiceType);
  std::strcpy(answer.name, "Wanted");
  answer.address.node[5] = 7;
  // A known name: the hand-over alone is measured.
  engine.WithInQ([&](SAPServerList& inq) { return inq.LinkWithoutId(answer); });
  MeasureWake(
      state, [&] { WaitForAnswer(engine, 10); },
      [&] { engine.WithInQ([&](SAPServerList&) NO_THREAD_SAFETY_ANALYSIS { LearnQueryResponse(engine, answer); }); },
      [&] { engine.BeginResolution("Wanted"); });
}

void BM_BareConditionWakeUp(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  MeasureWake(
      state,
      [&] {
        std::unique_lock lock(m);
        // The predicate covers both a spurious wake-up and a notification sent before the wait
        // begins.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return flag; });
      },
      [&] {
        std::lock_guard lock(m);
        flag = true;
        cv.notify_all();
      },
      [&] {
        std::lock_guard lock(m);
        flag = false;
      });
}

// CPU of the waiting thread over a 2-second wait that no answer ends, as a share of one core.
template <typename Wait>
void MeasureIdle(benchmark::State& state, Wait wait) {
  // The wait has to run on this thread, since the CPU clock sees no other. As an example, 1 ms of
  // CPU over 2 s of wall time gives 0.05 percent.
  for (auto _ : state) {
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    wait();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * (ThreadCpuSeconds() - cpu0) / wall;
  }
}

void BM_UnansweredWaitCpu(benchmark::State& state) {
  SAPEngine engine([] { return std::shared_ptr<ipx::Stack>(); }, [](const char*) {});
  MeasureIdle(state, [&] { WaitForAnswer(engine, 2); });
}

void BM_PlainSleepCpu(benchmark::State& state) {
  MeasureIdle(state, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
}

// The iteration counts and the manual time become part of the benchmark names, so a change here
// must be repeated in the strings that main() compares.
BENCHMARK(BM_AnswerWakeUp)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_BareConditionWakeUp)->UseManualTime()->Iterations(2000);
// A single iteration already lasts about two seconds.
BENCHMARK(BM_UnansweredWaitCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSleepCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each row pairs a measured benchmark with its baseline, then gives the counter to compare and
  // the label.
  return benchreport::RunAndCompare(
      argc, argv,
      {{"BM_AnswerWakeUp/iterations:2000/manual_time", "BM_BareConditionWakeUp/iterations:2000/manual_time",
        "median_us", "wake-up after the answer, median us"},
       {"BM_AnswerWakeUp/iterations:2000/manual_time", "BM_BareConditionWakeUp/iterations:2000/manual_time",
        "p99_us", "wake-up after the answer, p99 us"},
       {"BM_UnansweredWaitCpu/iterations:1", "BM_PlainSleepCpu/iterations:1", "cpu_percent",
        "CPU during a 2 s unanswered wait, % of a core"}});
}
