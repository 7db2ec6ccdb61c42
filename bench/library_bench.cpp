// Filling the library view: a bookshelf of 10,000 books opened in the tree, and a library
// folder holding 10,000 loose books shown at the top level. Both must stay well under half
// a second, since the window waits for them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/files.h"
#include "veltra/library/library_paths.h"
#include "veltra/library/library_view.h"

namespace {

constexpr int kBooks = 10000;

std::string MakeHome() {
  std::string templ = (std::filesystem::temp_directory_path() / "veltra-bench-XXXXXX").string();
  if (!mkdtemp(templ.data())) return {};
  const std::string home = templ + "/";
  setenv("VELTRA_HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  MakeFolders(home + "Library/English/Big Shelf");
  MakeFolders(home + "Library/Loose");
  for (int i = 0; i < kBooks; ++i) {
    const std::string name = "Book " + std::to_string(i * 7919 % kBooks) + ".txt";
    // Plain writes: the program's careful writer syncs every file, which takes minutes here.
    for (const char* folder : {"Library/English/Big Shelf/", "Library/Loose/"})
      std::ofstream(home + folder + name) << "In the beginning.\r\n";
  }
  return home;
}

const std::string& Home() {
  static const std::string home = MakeHome();
  return home;
}

void BM_OpenShelfOf10000Books(benchmark::State& state) {
  Home();
  SetLibrary("English");
  QTreeWidget tree;
  TLibraryView view(&tree);
  view.ShowLibraryTree();
  QTreeWidgetItem* shelf = tree.topLevelItem(0);
  // Showing the tree selects, and so fills, the first shelf: start from an unread one.
  qDeleteAll(shelf->takeChildren());
  for (auto _ : state) {
    tree.expandItem(shelf);  // fills the level
    state.PauseTiming();
    if (shelf->childCount() != kBooks) state.SkipWithError("shelf not filled");
    tree.collapseItem(shelf);  // forgets it again
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenShelfOf10000Books)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ShowLibraryOf10000LooseBooks(benchmark::State& state) {
  Home();
  SetLibrary("Loose");
  QTreeWidget tree;
  TLibraryView view(&tree);
  for (auto _ : state) {
    view.ShowLibraryTree();
    if (tree.topLevelItemCount() != kBooks) state.SkipWithError("library not shown");
  }
}
BENCHMARK(BM_ShowLibraryOf10000LooseBooks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!Home().empty()) std::filesystem::remove_all(Home(), ec);
  return 0;
}
