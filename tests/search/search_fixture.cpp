/*
 * Gives the search tests one lasting Qt application, books written straight to disk, and a search
 * run wired to a results view. The constructor hands the view a pointer to the run's result and
 * records what the view asks to show in shown and counter. A test first writes books below root,
 * then calls Search, then reads run, shown or counter.
 */
#include "search_fixture.h"

#include <QApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "veltra/search/file_set.h"

// Qt keeps using argc and argv after the constructor returns, so both are static. The application
// is created on the first call and is not deleted.
QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "search_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string WriteBook(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode keeps the \r\n of the text as written. The temporary stream closes at the end of
  // this statement, so the file is complete before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string BookText(int sentences, const std::vector<int>& loving) {
  std::string text;
  // Numbering starts at 1, so a 0 or a number above sentences in loving has no effect.
  for (int i = 1; i <= sentences; ++i) {
    const bool love = std::find(loving.begin(), loving.end(), i) != loving.end();
    text += "Sentence number " + std::to_string(i) +
            (love ? " speaks of love" : " speaks of bread") + " and of water.\r\n";
  }
  return text;
}

TSearchFixture::TSearchFixture() {
  TestApp();
  root = dir.path() + "Library/";
  window = std::make_unique<QWidget>();
  window->resize(900, 500);
  tree = new QTreeWidget(window.get());
  tree->setHeaderHidden(true);
  tree->setGeometry(0, 0, 300, 400);
  view = std::make_unique<TResultsView>(tree, &run.Result());
  ConnectResults(run, *view);
  QObject::connect(
      view.get(), &TResultsView::ShowHitRequested, view.get(),
      [this](const std::string& path, int offset, int length, const TStringArray& words) {
        shown.push_back({path, offset, length, words, false});
      });
  QObject::connect(view.get(), &TResultsView::ShowBookRequested, view.get(),
                   [this](const std::string& path) {
                     shown.push_back({path, 0, 0, {}, true});
                   });
  QObject::connect(view.get(), &TResultsView::HitCounterChanged, view.get(),
                   [this](const QString& text) { counter = text; });
}

std::string TSearchFixture::Book(const std::string& relative, const std::string& text) {
  return WriteBook(root + relative, text);
}

TSearchRequest TSearchFixture::Request(const QString& query) const {
  TSearchRequest request;
  request.query = query;
  request.libraryName = "English";
  request.folders = {root};
  request.searchMask = SetSearchMask("");
  return request;
}

void TSearchFixture::Search(const QString& query) {
  run.Start(Request(query));
  run.WaitUntilFinished(30000);
}
