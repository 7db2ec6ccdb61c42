#include "veltra/search/search_panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <fstream>

#include "common/files.h"
#include "search_fixture.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/search/file_set.h"
#include "veltra/search/results_view.h"
#include "veltra/search/search_run.h"
#include "veltra/settings/settings_store.h"

namespace {

struct TPanelFixture {
  TTempDir dir;
  std::string shelf = dir / "Shelf/";
  bool convertTexts = false;
  TSearchPanel panel;

  TPanelFixture() {
    panel.resize(320, 500);
    panel.show();
    panel.SetScope([this] {
      TSearchScope scope;
      scope.libraryName = "English";
      scope.folders = {shelf};
      scope.searchMask = SetSearchMask("");
      scope.convertTexts = convertTexts;
      return scope;
    });
  }
  void Search(const QString& query) {
    panel.SearchBox()->setEditText(query);
    panel.Start();
    ASSERT_TRUE(panel.Run()->WaitUntilFinished(30000));
  }
};

TEST(SearchPanel, FindsAndStepsThroughHitsAndHandsEachChosenOneOn) {
  TestApp();
  TPanelFixture f;
  const std::string a = WriteBook(f.shelf + "a.txt", BookText(10, {2, 5}));
  const std::string b = WriteBook(f.shelf + "b.txt", BookText(10, {3}));
  QSignalSpy chosen(&f.panel, &TSearchPanel::HitChosen);
  QSignalSpy titles(&f.panel, &TSearchPanel::SearchStarted);
  f.Search("love");
  EXPECT_EQ(titles.count(), 1);
  // The first hit is shown by itself; the line under the tree keeps the final counts.
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen[0][0].value<std::string>(), a);
  EXPECT_EQ(f.panel.ProgressLabel()->text(), "Found 3 sentences in 2 documents");

  // a holds two hits, b one; a step past either end shows nothing new.
  const struct {
    int direction;
    std::string book;  // empty: nothing is shown
  } steps[] = {{1, a}, {1, b}, {1, ""}, {-1, a}, {-1, a}, {-1, ""}};
  int lastOffset = chosen[0][1].toInt();
  for (const auto& step : steps) {
    const qsizetype before = chosen.count();
    f.panel.StepHit(step.direction);
    if (step.book.empty()) {
      EXPECT_EQ(chosen.count(), before);
      continue;
    }
    ASSERT_EQ(chosen.count(), before + 1);
    EXPECT_EQ(chosen.back()[0].value<std::string>(), step.book);
    EXPECT_NE(chosen.back()[1].toInt(), lastOffset);
    lastOffset = chosen.back()[1].toInt();
  }
  EXPECT_TRUE(f.panel.HasResults());
}

TEST(SearchPanel, NoMessageOfAnEarlierSearchStaysBesideTheNextOne) {
  TestApp();
  TPanelFixture f;
  WriteBook(f.shelf + "a.txt", BookText(10, {2}));
  QSignalSpy status(&f.panel, &TSearchPanel::StatusMessage);
  f.Search("zebra");
  ASSERT_FALSE(status.isEmpty());
  EXPECT_EQ(status.back()[0].toString(), "No matching sentences found.");
  status.clear();
  f.Search("love");
  // The message goes as the search starts, and nothing takes its place.
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][0].toString(), QString());
}

TEST(SearchPanel, AChosenHitInACopyMadeByTheSearchIsCaptionedWithItsSource) {
  TestApp();
  TPanelFixture f;
  const std::string book = WriteBook(f.shelf + "utf8.txt", "A caf\xC3\xA9 full of love.\r\n");
  std::vector<std::pair<std::string, std::string>> shown;  // (path, its source) as chosen
  QObject::connect(&f.panel, &TSearchPanel::HitChosen, [&](const std::string& path) {
    shown.emplace_back(path, ConvertedSource(path));
  });
  f.Search("love");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].first, book);  // the copy in the library code page is shown
  EXPECT_EQ(shown[0].second, book);
  EXPECT_EQ(ConvertedSource(shown[0].first), book);  // and still once the store is back
}

// Stands in for the word processor: writes its process number, then takes far too long.
std::string SlowConverter(const TTempDir& dir) {
  const std::string path = MakeFile(dir / "slow-soffice",
                                    "#!/bin/sh\n"
                                    "echo $$ > '" +
                                        dir / "converter.pid" +
                                        "'\n"
                                        "sleep 30\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(SearchPanel, AStopEndsTheConversionBatchAndTheRunAndTheStoreComesBack) {
  TestApp();
  TPanelFixture f;
  f.convertTexts = true;
  WriteRegString(kRegOptions, kRegConverterCommand, SlowConverter(f.dir));
  WriteBook(f.shelf + "a.txt", BookText(10, {2}));
  const std::string doc = WriteBook(f.shelf + "slow.doc", "Sentence of love in a document.");
  int batches = 0, batchesEnded = 0;
  TConversionEvents events;
  events.batchStarted = [&](int) { ++batches; };
  events.batchFinished = [&] { ++batchesEnded; };
  f.panel.Run()->SetConversionEvents(events);
  QSignalSpy status(&f.panel, &TSearchPanel::StatusMessage);

  f.panel.SearchBox()->setEditText("love");
  f.panel.Start();
  const std::string pidFile = f.dir / "converter.pid";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !TrimBlanks(ReadWholeFile(pidFile)).empty(); }, 10000));
  const std::string converter = TrimBlanks(ReadWholeFile(pidFile));
  EXPECT_TRUE(f.panel.Running());
  // The worker has the copies while it runs; the window's thread gets nothing to touch.
  EXPECT_EQ(f.panel.ConversionStore(), nullptr);
  // The reader sees what holds the search up before any book is searched.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return f.panel.ProgressLabel()->text() == QString("Preparing 1 document..."); }, 3000))
      << f.panel.ProgressLabel()->text().toStdString();

  // A second click on the search button stops the search, and asks other work to stop too.
  QSignalSpy cancels(&f.panel, &TSearchPanel::CancelRequested);
  const auto asked = std::chrono::steady_clock::now();
  QTest::mouseClick(f.panel.SearchButton(), Qt::LeftButton);
  EXPECT_EQ(cancels.count(), 1);
  ASSERT_TRUE(f.panel.Run()->WaitUntilFinished(10000));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  EXPECT_TRUE(ProcessEnded(converter));
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(batchesEnded, 1);
  ASSERT_NE(f.panel.ConversionStore(), nullptr);
  // Not the document's fault: it is tried again next time.
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, doc, -1), -1);
  ASSERT_FALSE(status.isEmpty());
  EXPECT_TRUE(status.back()[0].toString().startsWith("Search stopped: Found 0 sentences"))
      << status.back()[0].toString().toStdString();
  DeleteRegValue(kRegOptions, kRegConverterCommand);
}

}  // namespace
