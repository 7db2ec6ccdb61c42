// Drives the search run and the results tree as the window does, on the offscreen platform,
// over a library folder, and reports what a reader would feel:
//   first hit   time from the start of the run to the first hit shown
//   stall       the longest wait of the event loop while the search runs, seen by a timer
//               that asks to run every 5 ms
//   total       time from the start to the end of the run
//   open book   time to open the book with the most hits (its sentence rows and first hit)
//   peak        the peak resident memory of the process (VmHWM)
//   kept        the bytes the result holds (hit records, sentences, labels, names), and per hit
//   cpu         user and system time of the process, which a busy machine does not inflate
//   window cpu  the window thread's own processor time from the start to the end of the run:
//               rows, repaints and the hand-over of batches, which the search waits for
//   tail        from the last batch of documents reaching the window to the end of the run:
//               the rows still to make once the engine has found everything
//   tree paints how often the results tree was drawn during the search
//
// search_window_bench DIR QUERY   (one query a process, so that the peak is that query's)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "veltra/documents/conversion.h"
#include "veltra/search/file_set.h"
#include "veltra/search/results_view.h"
#include "veltra/search/search_run.h"

namespace {

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The window thread's own processor time, in microseconds: a stall during which it ran is
// work of its own, one during which it did not is a wait for a processor or a lock.
qint64 ThreadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<qint64>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t KeptBytes(const TFoundHits& hits) {
  size_t bytes = hits.documents.capacity() * sizeof(TFoundDocument);
  for (const TFoundDocument& d : hits.documents)
    bytes += d.hits.capacity() * sizeof(TFoundHit) + d.sentences.capacity() + d.labels.capacity() +
             d.fileName.capacity() + d.sourceName.capacity();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: search_window_bench DIR QUERY\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1280, 800);
  auto* tree = new QTreeWidget(&window);
  tree->setHeaderHidden(true);
  tree->setGeometry(0, 0, 300, 700);
  window.show();
  // The window's first paint (fonts, style) is start-up, not search.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

  // How often the tree is drawn while the search runs: each costs every visible caption.
  struct TPaints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  tree->viewport()->installEventFilter(&paints);
  TSearchRun run;
  // As the window has it: texts are checked for UTF-8 and searched through copies when they are.
  run.SetConversionStore(std::make_unique<TConversionStore>());
  TResultsView view(tree, &run.Result());
  // Ahead of the view, so that the time is taken before the batch's rows are made.
  QElapsedTimer clock;
  qint64 lastBatchMicros = -1;
  QObject::connect(&run, &TSearchRun::DocumentsFound, &run,
                   [&] { lastBatchMicros = clock.nsecsElapsed() / 1000; });
  ConnectResults(run, view);

  // Ticks are counted from the start, and the end closes the last gap: a loop that never
  // got to the timer at all shows as one long stall, not as none.
  qint64 firstHit = -1, firstDocument = -1, finished = -1, longestGap = 0, lastTick = 0;
  int longGaps = 0;     // waits over 50 ms
  std::string gapList;  // "end-length/cpu" of each, in ms
  qint64 lastCpu = 0;
  int paintsDuringSearch = 0;
  double cpuAtEnd = 0;
  qint64 windowCpuAtStart = 0, windowCpuAtEnd = 0, finishedMicros = 0;
  QObject::connect(&view, &TResultsView::ShowHitRequested, &view, [&] {
    if (firstHit < 0) firstHit = clock.elapsed();
  });
  QObject::connect(&run, &TSearchRun::DocumentsFound, &view, [&] {
    if (firstDocument < 0) firstDocument = clock.elapsed();
  });
  QTimer probe;
  probe.setInterval(5);
  probe.setTimerType(Qt::PreciseTimer);
  auto tick = [&] {
    const qint64 now = clock.nsecsElapsed() / 1000;
    longestGap = std::max(longestGap, now - lastTick);
    if (now - lastTick > 50000) {
      ++longGaps;
      gapList += " " + std::to_string(now / 1000) + "-" + std::to_string((now - lastTick) / 1000) +
                 "/" + std::to_string((ThreadCpuMicros() - lastCpu) / 1000);
    }
    lastCpu = ThreadCpuMicros();
    lastTick = now;
  };
  QObject::connect(&probe, &QTimer::timeout, &probe, tick);
  QObject::connect(&run, &TSearchRun::Finished, &run, [&] {
    finished = clock.elapsed();
    finishedMicros = clock.nsecsElapsed() / 1000;
    paintsDuringSearch = paints.count;
    cpuAtEnd = CpuSeconds();
    windowCpuAtEnd = ThreadCpuMicros();
    tick();
    probe.stop();
    app.quit();
  });

  TSearchRequest request;
  request.query = QString::fromLocal8Bit(argv[2]);
  request.libraryName = "English";
  request.folders = {std::string(argv[1])};
  request.searchMask = SetSearchMask("");
  clock.start();
  lastCpu = windowCpuAtStart = ThreadCpuMicros();
  probe.start();
  run.Start(request);
  if (run.Running()) app.exec();

  // The book with the most hits, opened as a click on its row would; a book the run opened
  // already is closed and emptied first, as if it had never been opened.
  QTreeWidgetItem* biggest = nullptr;
  int most = -1;
  for (int f = 0; f < tree->topLevelItemCount(); ++f)
    for (int b = 0; b < tree->topLevelItem(f)->childCount(); ++b) {
      QTreeWidgetItem* book = tree->topLevelItem(f)->child(b);
      const int index = book->data(0, TResultsView::kDataRole).toInt();
      const int hits = run.Result().hits.documents[static_cast<size_t>(index)].hitCount;
      if (hits > most) {
        most = hits;
        biggest = book;
      }
    }
  qint64 openMs = -1, allRowsMs = -1;
  if (biggest) {
    tree->setCurrentItem(biggest->parent());
    biggest->setExpanded(false);
    qDeleteAll(biggest->takeChildren());
    QCoreApplication::processEvents();
    QElapsedTimer open;
    open.start();
    tree->setCurrentItem(biggest);
    QCoreApplication::processEvents();
    openMs = open.elapsed();
    // A book of a great many hits gets its later rows in the next turns of the event loop.
    while (biggest->childCount() < most) QCoreApplication::processEvents();
    allRowsMs = open.elapsed();
  }

  const TFoundHits& hits = run.Result().hits;
  std::printf("query\t%s\nhits\t%d\ndocuments\t%d\nfiles\t%d\n", argv[2], hits.total, hits.Count(),
              run.FilesSearched());
  // The first and the last hit, to hold against veltra-search's.
  auto hitAt = [&](const TFoundDocument& d, size_t h) {
    return d.ShownName() + ":" + std::to_string(d.hits[h].sentenceStart);
  };
  if (hits.Count() > 0) {
    const TFoundDocument &first = hits.documents.front(), &last = hits.documents.back();
    std::printf("first hit\t%s\nlast hit\t%s\n", hitAt(first, 0).c_str(),
                hitAt(last, last.hits.size() - 1).c_str());
  }
  std::printf("first document ms\t%lld\n", static_cast<long long>(firstDocument));
  std::printf("first hit ms\t%lld\nlongest stall ms\t%.1f\nstalls over 50 ms\t%d\n",
              static_cast<long long>(firstHit), longestGap / 1000.0, longGaps);
  std::printf("stalls (end-length/window thread cpu, ms)\t%s\n", gapList.c_str());
  std::printf("total ms\t%lld\ncpu s\t%.2f\n", static_cast<long long>(finished), cpuAtEnd);
  std::printf("window cpu ms\t%.1f\n", (windowCpuAtEnd - windowCpuAtStart) / 1000.0);
  std::printf("tail ms\t%.1f\n",
              lastBatchMicros < 0 ? 0.0 : (finishedMicros - lastBatchMicros) / 1000.0);
  std::printf("tree paints\t%d\n", paintsDuringSearch);
  const size_t kept = KeptBytes(hits);
  std::printf("kept MiB\t%.1f\nkept bytes per hit\t%.1f\n", kept / 1048576.0,
              hits.total > 0 ? static_cast<double>(kept) / hits.total : 0.0);
  std::printf("open book (%d hits) ms\t%lld\nall its rows made ms\t%lld\npeak MiB\t%.1f\n", most,
              static_cast<long long>(openMs), static_cast<long long>(allRowsMs),
              PeakKiB() / 1024.0);
  return 0;
}
