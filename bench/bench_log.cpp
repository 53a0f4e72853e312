// Event log throughput: lines per second from the receiver thread into a full 999-line log
// view, timestamps included, until the last one shows; the same lines logged on the window
// thread, each appended at once. The baselines, in the same run: a bare append of the same
// strings into the same kind of list box holding 999 lines (the oldest removed as each comes,
// so that it stays full), and the same into Qt's own list widget. The window thread's figures
// against the bare append are also taken from slices of both run back to back, which a
// machine whose speed changes from one second to the next cannot tell apart (MeasurePairs).

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_report.h"
#include "engine/log_event.h"
#include "log/date_time.h"
#include "log/log_doc.h"
#include "log/log_path.h"
#include "log/log_view.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/list_box.h"
#include "platform/ui/resources.h"
#include "testing/test_folders.h"

namespace {

constexpr int kBatch = 20000;
constexpr std::uint32_t kResource = 2;

class CBenchFrame : public ui::CFrameWnd {};
const ui::CRuntimeClass kFrameClass = ui::MakeRuntimeClass<CBenchFrame>("CBenchFrame");

// How many lines the view has added.
std::int64_t g_nAdded = 0;

class CBenchLog : public CMyLog {
 public:
  void OnUpdate(ui::CView* pSender, ui::LPARAM lHint, ui::CObject* pHint) override {
    if (lHint == kLineHint) ++g_nAdded;
    CMyLog::OnUpdate(pSender, lHint, pHint);
  }
};
const ui::CRuntimeClass kLogClass = ui::MakeRuntimeClass<CBenchLog>("CBenchLog");

// Lines shaped like the engine's answers to a flood of queries, each one distinct.
const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> made;
    for (int i = 0; i < kBatch; ++i)
      made.push_back("[SAP] Answered general query from 00000000:7F000001" + std::to_string(100000 + i) +
                     ":4000 with 3 servers");
    return made;
  }();
  return lines;
}

// The application's document and view in a shown frame, its list full.
class LogWindow {
 public:
  LogWindow() {
    ui::AddStringResource(kResource, "Log Bench");
    m_pTemplate = new ui::CSingleDocTemplate(kResource, &CMyDoc::classCMyDoc, &kFrameClass, &kLogClass);
    m_app.AddDocTemplate(m_pTemplate);
    m_app.OnFileNew();
    m_pFrame = static_cast<ui::CFrameWnd*>(m_app.m_pMainWnd);
    m_pFrame->GetWidget()->resize(640, 400);
    StartLogPath();
    SetLogMirrorDescriptor(-1);
    for (int i = 0; i < kLogMaxLines; ++i) LogEvent(0, Lines()[static_cast<std::size_t>(i)].c_str());
    QCoreApplication::processEvents();
  }
  ~LogWindow() {
    StopLogPath();
    if (m_app.m_pMainWnd) m_app.m_pMainWnd->DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ui::CListBox& List() {
    auto* widget = m_pFrame->GetActiveView()->GetWidget()->findChild<QAbstractScrollArea*>();
    return *dynamic_cast<ui::CListBox*>(ui::CWnd::FromWidget(widget));
  }
  bool LastLineEndsWith(const std::string& text) {
    ui::CListBox& list = List();
    std::string last;
    return list.GetText(list.GetCount() - 1, last) >= static_cast<int>(text.size()) &&
           last.compare(last.size() - text.size(), text.size(), text) == 0;
  }

 private:
  ui::CWinApp m_app;
  ui::CSingleDocTemplate* m_pTemplate = nullptr;
  ui::CFrameWnd* m_pFrame = nullptr;
};

LogWindow& Window() {
  static LogWindow* const window = new LogWindow;
  return *window;
}

void BM_LogFromReceiverThread(benchmark::State& state) {
  LogWindow& window = Window();
  const std::string& last = Lines().back();
  // How many of the lines logged the window thread added; the others the cap would have
  // removed unseen.
  const std::int64_t nAddedBefore = g_nAdded;
  std::int64_t nBetween = 0;
  for (auto _ : state) {
    std::thread receiver([] {
      for (const std::string& line : Lines()) LogEvent(0, line.c_str());
    });
    while (!window.LastLineEndsWith(last)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    receiver.join();
    state.PauseTiming();
    LogEvent(0, "between rounds");
    ++nBetween;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  const std::int64_t nAdded = g_nAdded - nAddedBefore - nBetween;
  state.counters["added_fraction"] = static_cast<double>(nAdded) / static_cast<double>(state.iterations() * kBatch);
}
BENCHMARK(BM_LogFromReceiverThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

// One batch logged on the window thread, each line appended at once, then shown.
void LogBatch() {
  for (const std::string& line : Lines()) LogEvent(0, line.c_str());
  QCoreApplication::processEvents();
}

void BM_LogFromWindowThread(benchmark::State& state) {
  Window();
  for (auto _ : state) LogBatch();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogFromWindowThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogFromWindowThreadHeadless(benchmark::State& state) {
  Window();
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  SetLogMirrorDescriptor(devNull);
  for (auto _ : state) LogBatch();
  SetLogMirrorDescriptor(-1);
  ::close(devNull);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogFromWindowThreadHeadless)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

// The list box the log uses, in a shown window of its own, full.
class BareList {
 public:
  BareList() {
    constexpr std::uint32_t kStyle = ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_VSCROLL | ui::LBS_USETABSTOPS;
    m_bMade = m_parent.CreateEx(std::string(), ui::WS_OVERLAPPED) && m_list.Create(kStyle, {0, 0, 640, 380}, &m_parent, 1);
    if (!m_bMade) return;
    m_parent.GetWidget()->resize(640, 380);
    m_parent.ShowWindow(true);
    for (int i = 0; i < kLogMaxLines; ++i) m_list.AddString(Lines()[static_cast<std::size_t>(i)]);
    QCoreApplication::processEvents();
  }
  ~BareList() {
    if (m_bMade) m_parent.DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  bool IsMade() const { return m_bMade; }
  // One batch: every line appended, the oldest removed as each comes, then shown.
  void AppendBatch() {
    for (const std::string& line : Lines()) {
      m_list.AddString(line);
      if (m_list.GetCount() > kLogMaxLines) m_list.DeleteString(0);
    }
    QCoreApplication::processEvents();
  }

 private:
  ui::CWnd m_parent;
  ui::CListBox m_list;
  bool m_bMade = false;
};

void BM_BareListAppend(benchmark::State& state) {
  BareList list;
  if (!list.IsMade()) {
    state.SkipWithError("no list box");
    return;
  }
  for (auto _ : state) list.AppendBatch();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareListAppend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BareQtListWidgetAppend(benchmark::State& state) {
  QListWidget list;
  list.setUniformItemSizes(true);
  list.resize(640, 380);
  list.show();
  for (int i = 0; i < kLogMaxLines; ++i) list.addItem(QString::fromStdString(Lines()[static_cast<std::size_t>(i)]));
  QCoreApplication::processEvents();
  for (auto _ : state) {
    for (const std::string& line : Lines()) {
      list.addItem(QString::fromStdString(line));
      if (list.count() > kLogMaxLines) delete list.takeItem(0);
    }
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareQtListWidgetAppend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

// The log's lines per second against the bare append's, from pairs of slices run one right
// after the other on this thread, in turn first, each slice as many whole batches as fill
// kSlice: a core of a shared machine may run at half its speed for seconds, and two slices a
// fraction of a second apart meet the same speed, where the medians of separate benchmarks may
// not. A slice's first batch may pay the deferred paint of the other list, a batch's worth in
// a slice of many. The median of the pairs' ratios, and the middle half of them.
struct PairedRatio {
  double median = 0;
  double low = 0;
  double high = 0;
};

PairedRatio MeasurePairs(bool bHeadless, int nPairs) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSlice = std::chrono::milliseconds(150);
  Window();
  BareList bare;
  if (!bare.IsMade()) return {};
  const int devNull = bHeadless ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  SetLogMirrorDescriptor(devNull);
  // Batches per second over one slice.
  const auto rate = [&](const auto& batch) {
    const auto start = Clock::now();
    int nBatches = 0;
    do {
      batch();
      ++nBatches;
    } while (Clock::now() - start < kSlice);
    return nBatches / std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ratios;
  for (int i = 0; i < nPairs; ++i) {
    double bareRate = 0, logRate = 0;
    if (i % 2 == 0) {
      bareRate = rate([&] { bare.AppendBatch(); });
      logRate = rate(LogBatch);
    } else {
      logRate = rate(LogBatch);
      bareRate = rate([&] { bare.AppendBatch(); });
    }
    ratios.push_back(logRate / bareRate);
  }
  SetLogMirrorDescriptor(-1);
  if (devNull >= 0) ::close(devNull);
  std::sort(ratios.begin(), ratios.end());
  return {ratios[ratios.size() / 2], ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]};
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kernel::testing::ScopedConfigFolders folders;
  int qtArgc = 1;
  char name[] = "bench_log";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  // Each benchmark five times, the runs shuffled, and compared by their medians: the machine's
  // load changes from one moment to the next.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args;
  args.reserve(static_cast<std::size_t>(argc) + 1);
  args.push_back(argv[0]);
  args.push_back(interleave);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int nArgs = static_cast<int>(args.size());
  const auto median = [](const char* pszName) {
    return std::string(pszName) + "/min_time:0.500/repeats:5/real_time_median";
  };
  const std::string bare = median("BM_BareListAppend");
  const int nCode = benchreport::RunAndCompare(
      nArgs, args.data(),
      {{median("BM_LogFromReceiverThread"), bare, "items_per_second", "log lines/s from the receiver thread"},
       {median("BM_LogFromWindowThread"), bare, "items_per_second", "log lines/s from the window thread"},
       {median("BM_LogFromWindowThreadHeadless"), bare, "items_per_second",
        "the same, headless, mirrored to /dev/null"},
       {median("BM_LogFromReceiverThread"), median("BM_BareQtListWidgetAppend"), "items_per_second",
        "log lines/s from the receiver thread, against Qt's list widget"},
       {median("BM_LogFromWindowThread"), median("BM_BareQtListWidgetAppend"), "items_per_second",
        "log lines/s from the window thread, against Qt's list widget"}});
  constexpr int kPairs = 15;
  std::printf("\n%-60s %8s %s\n", "figure (pairs of slices against the bare append)", "ratio", "middle half");
  for (const auto& [bHeadless, pszWhat] :
       {std::pair{false, "log lines/s from the window thread (goal >= 0.6)"},
        std::pair{true, "the same, headless, mirrored to /dev/null (goal >= 0.4)"}}) {
    const PairedRatio r = MeasurePairs(bHeadless, kPairs);
    std::printf("%-60s %8.3f %.3f-%.3f (%d pairs)\n", pszWhat, r.median, r.low, r.high, kPairs);
  }
  return nCode;
}
