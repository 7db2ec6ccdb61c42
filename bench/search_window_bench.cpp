// Drives the search run and the results tree as the window does, on the offscreen platform,
// over a library folder, and reports what a reader would feel:
//   first hit   time from the start of the run to the first hit shown
//   stall       the longest wait of the event loop while the search runs, seen by a timer
//               that asks to run every 5 ms
//   total       time from the start to the end of the run
//   open book   time to open the book with the most hits (its sentence rows and first hit)
//   peak        the peak resident memory of the process (VmHWM)
//
// search_window_bench DIR QUERY   (one query a process, so that the peak is that query's)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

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

  TSearchRun run;
  TResultsView view(tree, &run.Result());
  ConnectResults(run, view);

  QElapsedTimer clock;
  // Ticks are counted from the start, and the end closes the last gap: a loop that never
  // got to the timer at all shows as one long stall, not as none.
  qint64 firstHit = -1, finished = -1, longestGap = 0, lastTick = 0;
  QObject::connect(&view, &TResultsView::ShowHitRequested, &view, [&] {
    if (firstHit < 0) firstHit = clock.elapsed();
  });
  QTimer probe;
  probe.setInterval(5);
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
    const qint64 now = clock.nsecsElapsed() / 1000;
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });
  QObject::connect(&run, &TSearchRun::Finished, &run, [&] {
    finished = clock.elapsed();
    longestGap = std::max(longestGap, clock.nsecsElapsed() / 1000 - lastTick);
    probe.stop();
    app.quit();
  });

  TSearchRequest request;
  request.query = QString::fromLocal8Bit(argv[2]);
  request.libraryName = "English";
  request.folders = {std::string(argv[1])};
  request.searchMask = SetSearchMask("");
  clock.start();
  probe.start();
  run.Start(request);
  if (run.Running()) app.exec();

  // The book with the most hits, opened as a click on its row would.
  QTreeWidgetItem* biggest = nullptr;
  int most = -1;
  for (int f = 0; f < tree->topLevelItemCount(); ++f)
    for (int b = 0; b < tree->topLevelItem(f)->childCount(); ++b) {
      QTreeWidgetItem* book = tree->topLevelItem(f)->child(b);
      const int index = book->data(0, TResultsView::kDataRole).toInt();
      const int hits = run.Result().hits.Documents[static_cast<size_t>(index)].HitCount;
      if (book->childCount() == 0 && hits > most) {
        most = hits;
        biggest = book;
      }
    }
  qint64 openMs = -1;
  if (biggest) {
    QElapsedTimer open;
    open.start();
    tree->setCurrentItem(biggest);
    QCoreApplication::processEvents();
    openMs = open.elapsed();
  }

  const TSherlockHits& hits = run.Result().hits;
  std::printf("query\t%s\nhits\t%d\ndocuments\t%d\nfiles\t%d\n", argv[2], hits.Total, hits.Count,
              run.FilesSearched());
  std::printf("first hit ms\t%lld\nlongest stall ms\t%.1f\ntotal ms\t%lld\n",
              static_cast<long long>(firstHit), longestGap / 1000.0,
              static_cast<long long>(finished));
  std::printf("open book (%d hits) ms\t%lld\npeak MiB\t%.1f\n", most,
              static_cast<long long>(openMs), PeakKiB() / 1024.0);
  return 0;
}
