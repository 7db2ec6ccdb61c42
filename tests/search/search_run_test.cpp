#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <QApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "common/cancel.h"
#include "common/code_pages.h"
#include "common/files.h"
#include "search_fixture.h"
#include "veltra/documents/conversion.h"

namespace {

// count books of text, book i named by format from i / 100 and i: a hundred a folder.
void AddBooks(TSearchFixture& f, int count, const std::string& text,
              const char* format = "Shelf/%02d/book%04d.txt") {
  for (int i = 0; i < count; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, format, i / 100, i);
    f.Book(name, text);
  }
}

// The percentage is file of count, rounded: 40 of 148 gives 27. At 100 it is left out together
// with the trailing blank, and a count of 0 gives 0% instead of a division by zero.
TEST(SearchRunText, ProgressLineAndTitle) {
  TestApp();
  const struct {
    int file, found, count;
    const char* line;
  } cases[] = {
      {40, 12, 148, "Found 12 sentences in 40 documents, 27% "},
      {1, 1, 3, "Found 1 sentence in 1 document, 33% "},
      {2, 0, 2, "Found 0 sentences in 2 documents"},
      {199, 5, 200, "Found 5 sentences in 199 documents"},  // 99.5 rounds to 100: no per cent
      {0, 0, 0, "Found 0 sentences in 0 documents, 0% "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TSearchRun::ProgressText(c.file, c.found, c.count), c.line);
  }
  EXPECT_EQ(TSearchRun::TitleFor("  faith hope "), "Veltra 218 'faith hope'");
}

TEST(SearchRun, DocumentsArriveInFileOrderOnTheWindowThread) {
  TSearchFixture f;
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Shelf/book%02d.txt", i);
    // Every third book holds hits; the others only count as searched.
    f.Book(name, BookText(40, i % 3 == 0 ? std::vector<int>{2, 7, i + 3} : std::vector<int>{}));
  }
  std::vector<std::pair<int, int>> batches;
  bool onWindowThread = true;
  QObject::connect(&f.run, &TSearchRun::DocumentsFound, &f.run, [&](int first, int count) {
    batches.emplace_back(first, count);
    // Once false it stays false, so a single batch on another thread fails the test.
    onWindowThread = onWindowThread && QThread::currentThread() == TestApp().thread();
  });
  QSignalSpy started(&f.run, &TSearchRun::Started);
  QSignalSpy finished(&f.run, &TSearchRun::Finished);
  QSignalSpy status(&f.run, &TSearchRun::StatusMessage);
  EXPECT_TRUE(f.run.Start(f.Request("Love")));
  EXPECT_TRUE(f.run.Running());
  // Checked before any waiting, so Started has to be emitted within Start itself.
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started[0][0].toString(), "Veltra 218 'Love'");
  ASSERT_TRUE(f.run.WaitUntilFinished(30000));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][0].toInt(), 30);
  EXPECT_EQ(status.count(), 0);
  EXPECT_TRUE(onWindowThread);

  // Batches follow one another without gaps, and documents keep the engine's order.
  int next = 0;
  for (const auto& [first, count] : batches) {
    EXPECT_EQ(first, next);
    next += count;
  }
  const TFoundHits& hits = f.run.Result().hits;
  EXPECT_EQ(next, 10);
  ASSERT_EQ(hits.Count(), 10);
  EXPECT_EQ(hits.total, 30);
  for (int i = 0; i < hits.Count(); ++i) {
    const TFoundDocument& doc = hits.documents[i];
    // The index counts found documents, not files: document 4 is book12, with 3 * 4 = 12 hits
    // before it.
    EXPECT_EQ(doc.index, i);
    EXPECT_EQ(doc.hitsBefore, 3 * i);
    char name[32];
    std::snprintf(name, sizeof name, "Shelf/book%02d.txt", 3 * i);
    EXPECT_EQ(doc.fileName, f.root + name);
    ASSERT_EQ(doc.hits.size(), 3u);
    // Sentences are kept packed per document, the last one up to the end of the text.
    EXPECT_EQ(doc.Sentence(0), "Sentence number 2 speaks of love and of water. ");
    // Hits follow the text, not the order in loving. Books 00 and 03 have their third number, 3 or
    // 6, before 7, so 7 comes last; from book06 on it is 9 and more.
    EXPECT_EQ(doc.Sentence(2), "Sentence number " + std::to_string(std::max(7, 3 * i + 3)) +
                                   " speaks of love and of water. ");
  }
  // The query was "Love"; the found word is kept in lower case.
  EXPECT_EQ(f.run.Result().foundWords, TStringArray{"love"});
  // The summary keeps the count of the last file, without a percentage.
  EXPECT_EQ(f.run.ProgressLine(), "Found 30 sentences in 30 documents");
}

// Thousands of small books found within one batch interval reach the window in batches of
// at most a thousand, so that their rows are made while the engine still runs.
TEST(SearchRun, ManyFoundBooksArriveInBatchesOfAThousandAtMost) {
  TSearchFixture f;
  constexpr int kBooks = 2500;
  AddBooks(f, kBooks, "Love is patient.\n", "Shelf%02d/book%04d.txt");
  std::vector<std::pair<int, int>> batches;
  QObject::connect(&f.run, &TSearchRun::DocumentsFound, &f.run,
                   [&](int first, int count) { batches.emplace_back(first, count); });
  ASSERT_TRUE(f.run.Start(f.Request("love")));
  ASSERT_TRUE(f.run.WaitUntilFinished(60000));
  int next = 0;
  for (const auto& [first, count] : batches) {
    EXPECT_EQ(first, next);
    EXPECT_LE(count, 1000);
    next += count;
  }
  EXPECT_EQ(next, kBooks);
  EXPECT_GE(batches.size(), 3u);
  const TFoundHits& hits = f.run.Result().hits;
  ASSERT_EQ(hits.Count(), kBooks);
  EXPECT_EQ(hits.documents.back().fileName, f.root + "Shelf24/book2499.txt");
}

TEST(SearchRun, NothingFoundOrNothingToSearchForSaysSo) {
  TSearchFixture f;
  f.Book("Letters/one.txt", BookText(5, {1}));
  f.Book("Essays/two.txt", BookText(5, {}));
  // Each query fails in its own way. The last one names a word that does occur, but the only book
  // with "love" lies in Letters, not in Essays.
  for (const char* query : {"manna", "(letters)", "the", "love (essays)"}) {
    // A new spy for each query, so the count of one starts at zero for the next.
    QSignalSpy status(&f.run, &TSearchRun::StatusMessage);
    f.Search(query);
    ASSERT_EQ(status.count(), 1) << query;
    EXPECT_EQ(status[0][0].toString(), "No matching sentences found.");
    EXPECT_EQ(f.run.Result().hits.total, 0);
    EXPECT_FALSE(f.run.Running());
  }
  // A search that ran over files tells how many it looked at.
  f.Search("manna");
  EXPECT_EQ(f.run.ProgressLine(), "Found 0 sentences in 2 documents");
}

TEST(SearchRun, AccentsAreFoldedForEnglishLibrariesOnly) {
  TSearchFixture f;
  f.Book("Shelf/cafe.txt", "We met at the cafe in the evening.\r\n");
  TSearchRequest request = f.Request(QString::fromUtf8("caf\u00e9"));
  f.run.Start(request);
  f.run.WaitUntilFinished(30000);
  EXPECT_EQ(f.run.Result().hits.total, 1);
  // Only the library name changes between the two runs. The same run object is started again, and
  // its result must hold nothing of the first hit.
  request.libraryName = "French";
  f.run.Start(request);
  f.run.WaitUntilFinished(30000);
  EXPECT_EQ(f.run.Result().hits.total, 0);
}

TEST(SearchRun, SecondStartCancelsAndTheFoundDocumentsStay) {
  TSearchFixture f;
  const int files = 1500;
  AddBooks(f, files, BookText(30, {1, 5, 9}));
  int listed = 0;
  bool secondStarted = true;
  // The scan holds at the 201st book until the second click: however fast the machine, the
  // run cannot end before the window has its first documents.
  std::promise<void> clicked;
  std::shared_future<void> clickSeen = clicked.get_future().share();
  const std::string held = f.root + "Shelf/02/book0200.txt";
  QObject::connect(&f.run, &TSearchRun::DocumentsFound, &f.run, [&](int, int count) {
    if (listed == 0) {
      secondStarted = f.run.Start(f.Request("love"));  // the second click
      clicked.set_value();
    }
    listed += count;
  });
  QSignalSpy finished(&f.run, &TSearchRun::Finished);
  QSignalSpy status(&f.run, &TSearchRun::StatusMessage);
  TSearchRequest first = f.Request("love");
  first.textCopyFor = [&](const std::string& file, const struct stat&) {
    if (file == held) clickSeen.wait_for(std::chrono::seconds(30));
    return std::string();
  };
  ASSERT_TRUE(f.run.Start(first));
  ASSERT_TRUE(f.run.WaitUntilFinished(60000));
  EXPECT_FALSE(secondStarted);
  EXPECT_TRUE(f.run.Stopped());
  EXPECT_EQ(finished.count(), 1);
  const TFoundHits& hits = f.run.Result().hits;
  EXPECT_GT(hits.Count(), 0);
  EXPECT_EQ(listed, hits.Count());
  EXPECT_EQ(hits.total, 3 * hits.Count());
  EXPECT_LT(f.run.FilesSearched(), files);
  // The line keeps the counts of the last file searched, without a stale percentage, and
  // the status line says the search was stopped rather than that nothing was found.
  const QString counts = TSearchRun::ProgressText(f.run.FilesSearched(), hits.total, 0);
  EXPECT_EQ(f.run.ProgressLine() + ", 0% ", counts);
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][0].toString(), "Search stopped: " + f.run.ProgressLine());

  // The next run starts afresh: the old stop does not carry over.
  f.run.Start(f.Request("love"));
  ASSERT_TRUE(f.run.WaitUntilFinished(60000));
  EXPECT_FALSE(f.run.Stopped());
  EXPECT_EQ(f.run.FilesSearched(), files);
}

// The books are searched while the folders are still walked: until the walk has counted
// them all, the line gives the counts without a percentage, never one of a partial count.
TEST(SearchRun, ProgressGivesAPercentageOnlyOfAllTheFiles) {
  TSearchFixture f;
  const int files = 1500;
  for (int i = 0; i < files; ++i) {
    char name[40];
    // A folder a book: the walk takes a while, and the first books are searched meanwhile.
    std::snprintf(name, sizeof name, "Shelf/%04d/book.txt", i);
    f.Book(name, BookText(30, {1, 5}));
  }
  QStringList lines;
  QObject::connect(&f.run, &TSearchRun::ProgressChanged, &f.run,
                   [&](const QString& line) { lines << line; });
  f.Search("love");
  ASSERT_FALSE(lines.isEmpty());
  const QRegularExpression counts("^Found (\\d+) sentences? in (\\d+) documents?(, (\\d+)% )?$");
  for (const QString& line : lines) {
    const QRegularExpressionMatch m = counts.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    if (m.capturedLength(4) > 0) {
      EXPECT_EQ(m.captured(4).toInt(), std::lround(m.captured(2).toInt() * 100.0 / files))
          << line.toStdString();
    }
  }
  EXPECT_EQ(lines.back(), "Found 3000 sentences in 1500 documents");
}

TEST(SearchRun, StopFromAnotherThreadEndsTheRunAndStopAndWaitDeliversTheEnd) {
  TSearchFixture f;
  AddBooks(f, 1500, BookText(30, {2}));
  // The fifth book is searched through a copy. Its source is looked up once to place it in
  // the file set and again, on the worker thread, when its document is listed: there the
  // worker waits, if it gets that far, until another thread, started once the window has the
  // first documents, has requested the stop. However busy the machine, the run cannot run
  // out of files first.
  const int number = 90000 + static_cast<int>(::getpid() % 9000);
  const std::string copy = ConvertedFolder() + CopyFileName(number, false);
  const std::string source = f.root + "Shelf/00/book0004.txt";
  MakeFolders(ConvertedFolder());
  ASSERT_TRUE(WriteWholeFile(copy, BookText(30, {2})));
  struct TRemove {
    std::string path;
    ~TRemove() { std::remove(path.c_str()); }
  } removeCopy{copy};
  std::promise<void> stopRequested;
  std::shared_future<void> stopSeen = stopRequested.get_future().share();
  int lookups = 0;
  auto request = [&] {
    TSearchRequest r = f.Request("love");
    r.prepareTextCopies = [&](TStringArray files) {
      std::replace(files.begin(), files.end(), source, copy);
      return files;
    };
    r.sourceOfCopy = [&](int n) {
      if (n == number && ++lookups == 2) stopSeen.wait();
      return n == number ? source : std::string();
    };
    return r;
  };
  QSignalSpy finished(&f.run, &TSearchRun::Finished);
  std::thread stopper;
  QObject::connect(&f.run, &TSearchRun::DocumentsFound, &f.run, [&] {
    if (!stopper.joinable())
      stopper = std::thread([&] {
        f.run.RequestStop();
        stopRequested.set_value();
      });
  });
  ASSERT_TRUE(f.run.Start(request()));
  ASSERT_TRUE(f.run.WaitUntilFinished(60000));
  stopper.join();
  EXPECT_TRUE(f.run.Stopped());
  // The stop may come before the fifth book; nothing after it is listed or searched, and
  // what was found before the stop stays.
  const TFoundHits& hits = f.run.Result().hits;
  ASSERT_GE(hits.Count(), 1);
  ASSERT_LE(hits.Count(), 5);
  EXPECT_EQ(f.run.FilesSearched(), hits.Count());
  if (hits.Count() == 5) {
    EXPECT_EQ(hits.documents[4].fileName, copy);
    EXPECT_EQ(hits.documents[4].sourceName, source);
  }
  EXPECT_EQ(finished.count(), 1);

  // Stopped before the engine could start, by the window or by the worker's own hook,
  // whichever comes first: Finished has come when the wait returns.
  TSearchRequest stopped = f.Request("love");
  stopped.prepareTextCopies = [&](TStringArray files) {
    f.run.RequestStop();
    return files;
  };
  ASSERT_TRUE(f.run.Start(stopped));
  f.run.StopAndWait();
  EXPECT_FALSE(f.run.Running());
  EXPECT_TRUE(f.run.Stopped());
  EXPECT_EQ(finished.count(), 2);
  EXPECT_EQ(f.run.FilesSearched(), 0);
}

// What the reader types reaches the engine and the file set each in its own form: the
// engine gets the query with typographic quotes read as typed ones and, in an English
// library, accents folded; the folder filters get the text as typed.
TEST(SearchRun, FoldersByTheTypedTextAndQuotesAsTyped) {
  TSearchFixture f;
  f.Book("Café/a.txt", "I don't know. End.");
  f.Book("Cafe/b.txt", "I don't care. End.");
  f.Search(QString::fromUtf8("don’t (é)"));
  ASSERT_EQ(f.run.Result().hits.Count(), 1);
  EXPECT_EQ(f.run.Result().hits.documents[0].fileName, f.root + "Café/a.txt");
  f.Search(QString::fromUtf8("“i don‛t” (cafe)"));
  ASSERT_EQ(f.run.Result().hits.Count(), 1);
  EXPECT_EQ(f.run.Result().hits.documents[0].fileName, f.root + "Cafe/b.txt");
}

// A Russian library: the typed Cyrillic reaches the engine in Windows-1251 and the folder
// filter in UTF-8, both ignoring case with the library's letters.
TEST(SearchRun, RussianLibraryFindsCapitalsAndFoldersByTheirNames) {
  TSearchFixture f;
  f.Book("Книги/a.txt", Utf8ToCodePage("Ёлка стоит. Вот ёлка. Конец.", 1251));
  f.Book("Прочее/b.txt", Utf8ToCodePage("Ёлка горит. Конец.", 1251));
  TSearchRequest request = f.Request(QString::fromUtf8("ЁЛКА (КНИГИ)"));
  request.libraryName = "Russian";
  request.profile = LoadLanguageProfile("Russian", std::string());
  f.run.Start(request);
  ASSERT_TRUE(f.run.WaitUntilFinished(30000));
  ASSERT_EQ(f.run.Result().hits.Count(), 1);
  EXPECT_EQ(f.run.Result().hits.documents[0].fileName, f.root + "Книги/a.txt");
  EXPECT_EQ(f.run.Result().hits.total, 2);
}

TEST(SearchRun, DestroyedWhileRunningStopsTheWorker) {
  TestApp();
  TTempDir dir;
  for (int i = 0; i < 300; ++i)
    WriteBook(dir.path() + "b" + std::to_string(i) + ".txt", BookText(30, {1, 2}));
  // Held by pointer so that the test can destroy the run at a chosen moment. No events are
  // processed between Start and reset, so batches may still be waiting in the queue.
  auto run = std::make_unique<TSearchRun>();
  TSearchRequest request;
  request.query = "love";
  request.folders = {dir.path()};
  request.searchMask = SetSearchMask("");
  ASSERT_TRUE(run->Start(request));
  EXPECT_TRUE(run->Running());
  // Joins the worker; batches already queued die with the object instead of reaching freed
  // memory when the events run.
  run.reset();
  QCoreApplication::processEvents();
}

}  // namespace
