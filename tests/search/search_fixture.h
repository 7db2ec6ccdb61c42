#pragma once
// A small library on disk, a tree, a search run and its results view, all on the offscreen
// platform without the main window.
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "test_env.h"
#include "veltra/search/results_view.h"
#include "veltra/search/search_run.h"

class QApplication;
QApplication& TestApp();

// Writes a file, creating its folders, without the durable write of MakeFile: the tests that
// need a thousand books would wait for the disk. Returns the path.
std::string WriteBook(const std::string& path, const std::string& text);

// A book text of sentences; each holds "love" when its number is in loving.
std::string BookText(int sentences, const std::vector<int>& loving);

class TSearchFixture {
 public:
  TSearchFixture();
  // Writes a book below the library root ("A/one.txt").
  std::string Book(const std::string& relative, const std::string& text);
  TSearchRequest Request(const QString& query) const;
  // Starts a search and waits for its end.
  void Search(const QString& query);

  TTempDir dir;
  std::string root;
  // The tree sits in a window of its own, wider than the tree, as in the program.
  std::unique_ptr<QWidget> window;
  QTreeWidget* tree = nullptr;
  TSearchRun run;
  std::unique_ptr<TResultsView> view;
  // What the view asked the document view to show, in order.
  struct TShown {
    std::string path;
    int offset = 0;
    int length = 0;
    TStringArray words;
    bool whole = false;  // the whole book
  };
  std::vector<TShown> shown;
  QString counter;
};
