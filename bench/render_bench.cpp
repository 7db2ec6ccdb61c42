// Showing a hit in a 100 MB book and one scroll extension, in the real view (offscreen).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "veltra/documents/document_loader.h"
#include "veltra/documents/viewer/html_scroll.h"

namespace {

// The application is made once and never deleted. QApplication keeps references to argc and argv,
// so both are static and outlive it. BENCHMARK_MAIN makes no application, which is why each
// benchmark calls App before it creates a widget.
QApplication& App() {
  static int argc = 1;
  static char name[] = "render_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Must come before the constructor, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A plain-text book of about 100 MB: lines of verse-like text, a page marker now and then.
struct TBook {
  std::string path;
  int64_t size = 0;
  TBook() {
    // The process id in the name keeps two runs at the same time from sharing, and deleting, one
    // folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("veltra-render-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    path = (folder / "book.txt").string();
    static const char* words[] = {"and",  "the",  "of",   "unto", "shall",  "him",      "LORD",
                                  "that", "thou", "said", "his",  "people", "children", "Israel"};
    std::mt19937 rng(7);
    std::ofstream out(path, std::ios::binary);
    std::string line;
    int page = 1;
    for (int64_t written = 0; written < (100 << 20);) {
      line.clear();
      if (rng() % 40 == 0) line += "<p" + std::to_string(page++) + ">";
      const int n = 8 + static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        line += words[rng() % (sizeof words / sizeof *words)];
        line += ' ';
      }
      line.back() = '.';
      line += "\r\n";
      out << line;
      written += static_cast<int64_t>(line.size());
    }
    // Closing flushes the stream; file_size would otherwise miss the bytes still buffered.
    out.close();
    size = static_cast<int64_t>(std::filesystem::file_size(path));
  }
  ~TBook() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }
};

// The book is written on first use, and its folder is removed when the static object is destroyed
// at exit.
const TBook& Book() {
  static const TBook book;
  return book;
}

void BM_ShowHitIn100MBBook(benchmark::State& state) {
  App();
  const TBook& book = Book();
  TlxHTMLScroll view;
  view.resize(800, 600);
  view.show();
  int64_t read = 0;
  int64_t offset = book.size / 3;
  for (auto _ : state) {
    view.ResetViewer();
    // Each iteration moves on by 7,919 bytes, wrapping at the end of the book, so the 20 of them
    // ask for 20 different places.
    offset = (offset + 7919) % book.size;
    view.ShowDocumentWithHits(book.path, offset, {"lord", "israel"}, 60);
    read = view.Document().PartLength();
  }
  state.counters["bytes_read"] = static_cast<double>(read);
  state.counters["W"] = view.WindowHalfWidth();
}
BENCHMARK(BM_ShowHitIn100MBBook)->Unit(benchmark::kMillisecond)->Iterations(20);

// One append after `range(0)` earlier ones. range(1) 0 lifts the view's limit on one
// extension, so that each reads half of what is loaded and later ones read ever more.
void BM_ScrollExtension(benchmark::State& state) {
  App();
  const TBook& book = Book();
  TlxHTMLScroll view;
  view.resize(800, 600);
  view.show();
  if (state.range(1) == 0) view.SetExtensionLimit(0);
  int64_t read = 0;
  for (auto _ : state) {
    // Resetting, showing the hit and the earlier extensions are preparation, so the clock stands
    // still until the last step.
    state.PauseTiming();
    view.ResetViewer();
    view.ShowDocumentWithHits(book.path, book.size / 2, {"lord"}, 60);
    for (int i = 0; i < state.range(0); ++i) {
      view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
      view.LoadMoreWhileScrolling();
    }
    // Taken after the earlier extensions, so the difference below is the growth of the last one
    // alone.
    const int64_t before = view.Document().PartLength();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    state.ResumeTiming();
    view.LoadMoreWhileScrolling();
    state.PauseTiming();
    read = view.Document().PartLength() - before;
    // The clock has to run again here, since the next turn starts by pausing it and the library
    // expects pause and resume to alternate.
    state.ResumeTiming();
  }
  state.counters["bytes_read"] = static_cast<double>(read);
}
BENCHMARK(BM_ScrollExtension)
    ->Args({0, 1})
    ->Args({8, 1})
    ->Args({16, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
