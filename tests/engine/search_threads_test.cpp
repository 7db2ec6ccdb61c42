// Searching on several threads must give exactly what a search on one thread gives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <stop_token>
#include <thread>

#include "test_env.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/scan_window.h"
#include "veltra/engine/sherlock.h"

namespace {

// Gathers all that one search hands out, so that two searches can be compared. Documents and
// progress share one event list, which makes their order relative to each other part of the
// comparison.
struct TOutcome {
  TSherlockHits result;
  TStringArray foundWords, foundPhrases;
  std::vector<std::string> events;
  std::vector<TSherlockDocument> reported;  // as handed to OnDocumentFound
};

TOutcome SearchWith(const std::string& query, const TStringArray& files, int threads,
                    bool keepHits = true, bool packSentences = false) {
  TOutcome out;
  TSherlockRequest engine;
  engine.Query = query;
  engine.FileList = files;
  engine.Threads = threads;
  engine.KeepHits = keepHits;
  engine.PackSentences = packSentences;
  engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
    out.events.push_back("doc:" + std::to_string(d.Index));
    out.reported.push_back(d);
  };
  engine.OnProgress = [&](const std::string&, int i, int total, int n) {
    out.events.push_back("progress:" + std::to_string(i) + "/" + std::to_string(total) + "/" +
                         std::to_string(n));
  };
  TSherlockResult found = TSherlock::Search(engine);
  out.result = std::move(found.Hits);
  out.foundWords = std::move(found.FoundWords);
  out.foundPhrases = std::move(found.FoundPhrases);
  return out;
}

void ExpectSameDocument(const TSherlockDocument& a, const TSherlockDocument& b) {
  EXPECT_EQ(a.FileName, b.FileName);
  EXPECT_EQ(a.Index, b.Index);
  EXPECT_EQ(a.HitCount, b.HitCount);
  EXPECT_EQ(a.Kind, b.Kind);
  EXPECT_EQ(a.Scrambled, b.Scrambled);
  // Guards the indexing of b below. A failed ASSERT leaves only this function, so the calling test
  // goes on with its next document.
  ASSERT_EQ(a.Hits.size(), b.Hits.size()) << a.FileName;
  for (size_t h = 0; h < a.Hits.size(); ++h) {
    const TSherlockHit& x = a.Hits[h];
    const TSherlockHit& y = b.Hits[h];
    EXPECT_EQ(x.SentenceStart, y.SentenceStart) << a.FileName << " hit " << h;
    EXPECT_EQ(x.MatchOffset, y.MatchOffset) << a.FileName << " hit " << h;
    // Read through SentenceOf because a sentence may sit in the hit itself or in the document's
    // packed text. This lets a packed search be compared with an unpacked one.
    EXPECT_EQ(TSherlock::SentenceOf(a, x), TSherlock::SentenceOf(b, y))
        << a.FileName << " hit " << h;
    EXPECT_EQ(x.PageLabel, y.PageLabel) << a.FileName << " hit " << h;
    EXPECT_EQ(x.Index, y.Index);
    EXPECT_EQ(x.DocIndex, y.DocIndex);
  }
}

// Verse-like text with page markers, CR LF paragraphs, tags, abbreviations and long
// stretches, so that windows, sentence ends and page labels all come into play.
std::string Book(unsigned seed, bool html) {
  static const char* words[] = {"and",    "the",     "LORD",   "said",  "unto",     "Moses",
                                "mercy",  "truth",   "God",    "of",    "blessing", "blessed",
                                "wicked", "prophet", "Mr.",    "house", "people",   "covenant",
                                "bless",  "heaven",  "<b>and", "</b>",  "&nbsp;",   "well-known"};
  // A fixed seed gives the same book on every run of a build, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string s = html ? "<html><body>" : "";
  for (int chapter = 1; chapter <= 40; ++chapter) {
    s += html ? "<c:" + std::to_string(chapter) + ">" : "<p" + std::to_string(chapter) + ">";
    const int verses = 3 + static_cast<int>(random() % 12);
    for (int v = 0; v < verses; ++v) {
      // Two draws set the length: about one verse in nine may have 4 to 403 words, the others 4 to
      // 33. The long ones make sentences that outgrow a short stretch of text.
      const int n = 4 + static_cast<int>(random() % (random() % 9 == 0 ? 400 : 30));
      for (int w = 0; w < n; ++w) {
        // The division gives the number of entries, so the table can grow without a change here,
        // though every generated book then changes too.
        s += words[random() % (sizeof words / sizeof *words)];
        s += random() % 11 == 0 ? ", " : " ";
      }
      s += random() % 3 == 0 ? "? " : ". ";
      s += "\r\n";
    }
    s += "\r\n";
  }
  return s + (html ? "</body></html>" : "");
}

// Builds 13 paths in a fixed order: nine books, one HTML file, one of a kind that is not read, one
// that does not exist and a last readable one. That last book shows that the search goes on after
// files it has to pass over.
TStringArray Library(const TTempDir& dir) {
  TStringArray files;
  for (unsigned i = 0; i < 9; ++i) {
    const std::string text = Book(i, false);
    // Picks books 1, 4 and 7, the three scrambled documents that a later test counts. The trailer
    // after the scrambled text is what marks such a file.
    if (i % 3 == 1)
      files.push_back(MakeFile(dir / ("b" + std::to_string(i) + ".vlt"),
                               ScrambleText(text) + std::string(kScrambleTrailer)));
    else
      files.push_back(MakeFile(dir / ("b" + std::to_string(i) + ".txt"), text));
  }
  files.push_back(MakeFile(dir / "own.htm", Book(20, true)));
  files.push_back(MakeFile(dir / "skipped.doc", Book(21, false)));
  files.push_back(dir / "missing.txt");
  files.push_back(MakeFile(dir / "last.txt", Book(22, false)));
  return files;
}

TEST(SearchThreads, EveryHitAndEventMatchesTheSearchOnOneThread) {
  TTempDir dir;
  const TStringArray files = Library(dir);
  // The last query matches nothing, so the case of progress reports without any document is
  // compared as well.
  for (const char* query : {"lord", "mercy truth", "\"the * of god\"", "blessing -wicked", "known",
                            "prophet", "cov?nant", "nothingatall"}) {
    SCOPED_TRACE(query);
    // One run on a single thread serves as the reference for all the thread counts below.
    const TOutcome serial = SearchWith(query, files, 1);
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      const TOutcome parallel = SearchWith(query, files, threads);
      EXPECT_EQ(parallel.events, serial.events);
      EXPECT_EQ(parallel.foundWords, serial.foundWords);
      EXPECT_EQ(parallel.foundPhrases, serial.foundPhrases);
      EXPECT_EQ(parallel.result.Total, serial.result.Total);
      // Must stop here on a mismatch, since the loop below uses the reference's count to index the
      // parallel result.
      ASSERT_EQ(parallel.result.Count, serial.result.Count);
      for (int d = 0; d < serial.result.Count; ++d)
        ExpectSameDocument(parallel.result.Documents[d], serial.result.Documents[d]);
    }
  }
  // The library has hits in scrambled and HTML documents, so they are compared too.
  const TOutcome lord = SearchWith("lord", files, 1);
  int scrambled = 0, html = 0;
  for (const auto& d : lord.result.Documents) {
    scrambled += d.Scrambled;
    html += d.Kind == dtHtml;
  }
  EXPECT_EQ(scrambled, 3);
  EXPECT_EQ(html, 1);
  EXPECT_GT(lord.result.Total, 500);
}

// A library of many small books is reported in runs of files: the same hits and events as on
// one thread, with the hits kept and with them dropped as the command line drops them.
TEST(SearchThreads, ManySmallBooksGiveWhatOneThreadGives) {
  TTempDir dir;
  TStringArray files;
  // Every 25th book, from 12 on, is HTML and every tenth, from 5 on, is scrambled. The two never
  // meet, because numbers of the first kind end in 2 or 7, so each name's extension fits its
  // content.
  for (unsigned i = 0; i < 300; ++i) {
    // The product is reduced before the sum, so lengths run from 1500 to at most 10499 bytes: book
    // 100 gets 1500 + 9700 % 9000 = 2200.
    const std::string text = Book(100 + i, i % 25 == 12).substr(0, 1500 + i * 97 % 9000);
    const bool scrambled = i % 10 == 5;
    files.push_back(dir / ("b" + std::to_string(i) +
                           (i % 25 == 12 ? ".htm"
                            : scrambled  ? ".vlt"
                                         : ".txt")));
    // Written without MakeFile's syncing, which would cost more than the searches.
    std::ofstream(files.back(), std::ios::binary)
        << (scrambled ? ScrambleText(text) + std::string(kScrambleTrailer) : text);
  }
  for (const char* query : {"lord", "\"the * of god\"", "covenant"}) {
    SCOPED_TRACE(query);
    const TOutcome serial = SearchWith(query, files, 1);
    ASSERT_GT(serial.result.Count, 20);
    for (int threads : {2, 3}) {
      for (const bool keep : {true, false}) {
        SCOPED_TRACE(std::to_string(threads) + (keep ? " threads, kept" : " threads, dropped"));
        // Packs the sentences exactly when hits are dropped, while the reference keeps them
        // unpacked. The reported copies are compared below, not the result's documents, whose hits
        // are gone in the dropped case.
        const TOutcome parallel = SearchWith(query, files, threads, keep, !keep);
        EXPECT_EQ(parallel.events, serial.events);
        EXPECT_EQ(parallel.foundWords, serial.foundWords);
        EXPECT_EQ(parallel.result.Total, serial.result.Total);
        ASSERT_EQ(parallel.reported.size(), serial.reported.size());
        for (size_t d = 0; d < serial.reported.size(); ++d)
          ExpectSameDocument(parallel.reported[d], serial.reported[d]);
      }
    }
  }
}

// A document's hits streamed a few at a time arrive in report order, numbered as a whole
// document's would be, on one thread and on several.
// A search for "lord" that hands its hits on and drops them, as the command line runs it.
void StreamingSearch(TSherlockRequest& engine, const TStringArray& files, int threads) {
  engine.Query = "lord";
  engine.FileList = files;
  engine.Threads = threads;
  engine.KeepHits = false;
  engine.PackSentences = true;
}

TEST(SearchThreads, StreamedHitsComeInReportOrder) {
  TTempDir dir;
  const TStringArray files = Library(dir);
  auto run = [&](int threads, size_t streamBytes) {
    std::vector<std::string> seen;  // "doc/hit/page: sentence", and "end <doc> <count>"
    TSherlockRequest engine;
    StreamingSearch(engine, files, threads);
    engine.StreamBytes = streamBytes;
    auto take = [&](const TSherlockDocument& d, const TSherlockResult&) {
      for (const TSherlockHit& h : d.Hits)
        seen.push_back(std::to_string(d.Index) + "/" + std::to_string(h.Index) + "/" +
                       std::to_string(h.DocIndex) + "/" + h.PageLabel + ": " +
                       std::string(TSherlock::SentenceOf(d, h)));
    };
    engine.OnHitsFound = take;
    engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult& soFar) {
      take(d, soFar);
      seen.push_back("end " + std::to_string(d.Index) + " " + std::to_string(d.HitCount));
    };
    const TSherlockResult found = TSherlock::Search(engine);
    const TSherlockHits& result = found.Hits;
    seen.push_back("total " + std::to_string(result.Total));
    return seen;
  };
  const std::vector<std::string> whole = run(1, size_t{1} << 40);
  ASSERT_GT(whole.size(), 500u);
  for (int threads : {1, 2, 3}) {
    EXPECT_EQ(run(threads, 1), whole) << threads;
    EXPECT_EQ(run(threads, 2000), whole) << threads;
  }
}

// A book of very short sentences is handed over in batches bounded by its hit records as
// well as by its text.
TEST(SearchThreads, ManyShortSentencesStreamInBoundedBatches) {
  TTempDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Lord. ";
  const std::string path = dir.path() + "short.txt";
  std::ofstream(path, std::ios::binary) << text;
  constexpr size_t kStream = 64 << 10;
  TSherlockRequest engine;
  engine.Query = "lord";
  engine.FileList = {path};
  engine.KeepHits = false;
  engine.PackSentences = true;
  engine.StreamBytes = kStream;
  size_t largest = 0, hits = 0;
  auto take = [&](const TSherlockDocument& d, const TSherlockResult&) {
    largest = std::max(largest, d.SentenceText.size() + d.Hits.size() * sizeof(TSherlockHit));
    hits += d.Hits.size();
  };
  engine.OnHitsFound = take;
  engine.OnDocumentFound = take;
  EXPECT_EQ(TSherlock::Search(engine).Hits.Total, 20000);
  EXPECT_EQ(hits, 20000u);
  EXPECT_LE(largest, kStream + sizeof(TSherlockHit) + 8);
}

// Also with the sentences packed per document, as the command line takes them.
TEST(SearchThreads, DroppedHitsAreHandedOverFirst) {
  TTempDir dir;
  const TStringArray files = Library(dir);
  const TOutcome kept = SearchWith("mercy", files, 1);
  for (const bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "one string per hit");
    const TOutcome dropped = SearchWith("mercy", files, 2, false, pack);
    // Packed sentences live in the document's SentenceText, so the string in each hit has to stay
    // empty.
    if (pack) {
      for (const TSherlockDocument& d : dropped.reported)
        for (const TSherlockHit& hit : d.Hits) EXPECT_TRUE(hit.Sentence.empty());
    }
    ASSERT_GT(kept.result.Count, 3);
    EXPECT_EQ(dropped.events, kept.events);
    ASSERT_EQ(dropped.reported.size(), kept.reported.size());
    for (size_t d = 0; d < kept.reported.size(); ++d)
      ExpectSameDocument(dropped.reported[d], kept.reported[d]);
    // The result still counts and orders the documents, without their hits.
    EXPECT_EQ(dropped.result.Total, kept.result.Total);
    ASSERT_EQ(dropped.result.Count, kept.result.Count);
    for (const auto& d : dropped.result.Documents) {
      EXPECT_TRUE(d.Hits.empty());
      EXPECT_TRUE(d.SentenceText.empty());
      // Index doubles as the position in the result's list, which is within range because the
      // counts were asserted equal.
      EXPECT_EQ(d.HitCount, kept.result.Documents[d.Index].HitCount);
    }
  }
}

TEST(SearchThreads, AStopEndsTheReportsAtOnce) {
  TTempDir dir;
  const TStringArray files = Library(dir);
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    std::stop_source stop;
    TSherlockRequest engine;
    engine.Stop = stop.get_token();
    engine.Query = "lord";
    engine.FileList = files;
    engine.Threads = threads;
    std::vector<std::string> events;
    engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
      events.push_back("doc:" + std::to_string(d.Index));
      if (d.Index == 1) stop.request_stop();
    };
    engine.OnProgress = [&](const std::string&, int i, int, int) {
      events.push_back("progress:" + std::to_string(i));
    };
    const TSherlockResult found = TSherlock::Search(engine);
    const TSherlockHits& result = found.Hits;
    // The file that saw the request still reports its progress; nothing comes after it,
    // although the workers had scanned further ahead.
    EXPECT_EQ(events, (std::vector<std::string>{"doc:0", "progress:1", "doc:1", "progress:2"}));
    EXPECT_EQ(result.Count, 2);
    EXPECT_EQ(found.FilesSearched, 2);
    EXPECT_TRUE(found.Stopped);
  }
}

}  // namespace

namespace {

// What a formatter on the scanning threads makes of each hit, the document's number spliced
// in where it goes.
void FormatHits(const TSherlockDocument& d, TScanOutput& out) {
  for (const TSherlockHit& h : d.Hits) {
    out.Bytes += "[";
    out.IndexAt.push_back(out.Bytes.size());
    out.Bytes += "/" + std::to_string(h.Index) + "/" + h.PageLabel + "] " +
                 std::string(TSherlock::SentenceOf(d, h)) + "\n";
  }
}

TEST(SearchThreads, FormattedOutputComesInFileOrder) {
  TTempDir dir;
  // More files than the window has slots, so that its ring comes round several times.
  TStringArray files = Library(dir);
  for (int i = 0; i < 150; ++i)
    files.push_back(MakeFile(
        dir / ("small" + std::to_string(1000 + i) + ".txt"),
        Book(100 + static_cast<unsigned>(i), false).substr(0, 500 + static_cast<size_t>(i) * 37)));
  std::sort(files.begin(), files.end());
  // The same lines made in file order from the documents as they are reported.
  const TOutcome kept = SearchWith("lord", files, 1);
  std::string expected;
  for (const TSherlockDocument& d : kept.reported) {
    TScanOutput out;
    FormatHits(d, out);
    for (size_t k = out.IndexAt.size(); k-- > 0;)
      out.Bytes.insert(out.IndexAt[k], std::to_string(d.Index));
    expected += out.Bytes;
  }
  ASSERT_GT(kept.result.Count, 100);

  for (int threads : {1, 2, 5}) {
    for (size_t stream : {size_t{1} << 40, size_t{1}, size_t{3000}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, streaming at " + std::to_string(stream));
      TSherlockRequest engine;
      engine.Query = "lord";
      engine.FileList = files;
      engine.Threads = threads;
      engine.KeepHits = false;
      engine.KeepDocuments = false;
      engine.PackSentences = true;
      engine.StreamBytes = stream;
      engine.OnFormatHits = FormatHits;
      std::string printed;
      std::vector<std::string> progress;
      engine.OnOutput = [&](std::string_view bytes) { printed += bytes; };
      engine.OnProgress = [&](const std::string&, int i, int total, int n) {
        progress.push_back(std::to_string(i) + "/" + std::to_string(total) + "/" +
                           std::to_string(n));
      };
      const TSherlockResult found = TSherlock::Search(engine);
      const TSherlockHits& result = found.Hits;
      EXPECT_TRUE(printed == expected);
      EXPECT_EQ(result.Total, kept.result.Total);
      EXPECT_EQ(result.Count, kept.result.Count);
      EXPECT_TRUE(result.Documents.empty());
      EXPECT_EQ(found.FoundWords, kept.foundWords);
      // Progress as before: after each file, and once more at the end.
      std::vector<std::string> keptProgress;
      for (const std::string& e : kept.events)
        if (e.starts_with("progress:")) keptProgress.push_back(e.substr(9));
      EXPECT_EQ(progress, keptProgress);
    }
  }
}

// What the owner makes of a document where it was scanned reaches it in file order, and the
// hits themselves are dropped once made into it.
TEST(SearchThreads, WhatIsMadeOfADocumentArrivesWithIt) {
  TTempDir dir;
  const TStringArray files = Library(dir);
  const TOutcome kept = SearchWith("lord", files, 1);
  std::vector<std::string> expected;
  for (const TSherlockDocument& d : kept.reported) {
    TScanOutput out;
    FormatHits(d, out);
    expected.push_back(d.FileName + "\n" + out.Bytes);
  }
  ASSERT_GT(expected.size(), 5u);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    TSherlockRequest engine;
    StreamingSearch(engine, files, threads);
    engine.OnDocumentScanned = [](TSherlockDocument& d) {
      TScanOutput out;
      FormatHits(d, out);
      auto made = std::make_shared<std::string>(d.FileName + "\n" + out.Bytes);
      const size_t bytes = made->size();
      d.Made = std::move(made);
      return bytes;
    };
    std::vector<std::string> got;
    engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
      EXPECT_TRUE(d.Hits.empty());
      EXPECT_GT(d.HitCount, 0);
      got.push_back(d.Made ? *std::static_pointer_cast<std::string>(d.Made) : "nothing made");
    };
    const TSherlockResult found = TSherlock::Search(engine);
    const TSherlockHits& result = found.Hits;
    EXPECT_EQ(got, expected);
    for (const TSherlockDocument& d : result.Documents) EXPECT_FALSE(d.Made);
  }
}

TEST(ScanWindow, HoldsBoundedBytesAndAlwaysTakesTheFileInTurn) {
  std::atomic<bool> stop{false};
  TScanWindow window(8, 1000, stop);
  EXPECT_TRUE(window.HasRoom(0));
  EXPECT_TRUE(window.HasRoom(7));
  EXPECT_FALSE(window.HasRoom(8));  // its slot is file 0's
  window.Done(1, 600);
  EXPECT_TRUE(window.HasRoom(2));
  window.Done(2, 600);
  // Over the bound: only the file next in turn goes in, however big.
  EXPECT_FALSE(window.HasRoom(3));
  EXPECT_TRUE(window.HasRoom(0));
  window.Done(0, 5000);
  EXPECT_TRUE(window.WaitForDone(0, 1, 10));
  window.Delivered(0);
  EXPECT_FALSE(window.HasRoom(3));
  window.Delivered(1);
  EXPECT_TRUE(window.HasRoom(3));
  EXPECT_TRUE(window.HasRoom(9));
  EXPECT_FALSE(window.HasRoom(10));
  // A stop ends every wait.
  stop = true;
  EXPECT_FALSE(window.WaitForRoom(10));
  EXPECT_FALSE(window.WaitForDone(3, 1, 10));
  EXPECT_FALSE(window.WaitForTurn(5));
}

// A walk far ahead of a ring of four files, takers that keep emptying it and a deliverer that
// waits for each file to be known: every file is handed out once, numbered in the order it
// was added, and no thread is left asleep.
TEST(FileFeed, HandsEveryFileOnceInOrderThroughASmallRing) {
  constexpr int kFiles = 20000;
  TFileFeed feed(4);
  std::thread walk([&] {
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(feed.Add("f" + std::to_string(i)));
    feed.Close();
  });
  std::vector<std::vector<int>> taken(4);
  std::vector<std::thread> takers;
  for (auto& mine : taken)
    takers.emplace_back([&feed, &mine] {
      std::string file;
      for (int i; (i = feed.Take(file)) >= 0;) {
        EXPECT_EQ(file, "f" + std::to_string(i));
        mine.push_back(i);
      }
    });
  int known = 0;
  while (feed.WaitUntilKnown(known)) ++known;
  walk.join();
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(known, kFiles);
  std::vector<int> all;
  for (const auto& mine : taken) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kFiles);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

// A stop frees a walk that waits for room and a deliverer that waits for a file.
TEST(FileFeed, AStopEndsEveryWait) {
  TFileFeed feed(2);
  std::atomic<int> added{0};
  std::thread walk([&] {
    while (feed.Add("f")) ++added;
  });
  ASSERT_TRUE(feed.WaitUntilKnown(1));
  std::thread deliverer([&] { EXPECT_FALSE(feed.WaitUntilKnown(100)); });
  feed.Stop();
  walk.join();
  deliverer.join();
  EXPECT_EQ(added.load(), 2);  // the ring's room, then the walk waited
  std::string file;
  EXPECT_EQ(feed.Take(file), -1);
}

}  // namespace

namespace {

// Files handed over one by one while the search runs give what the list gives: every hit,
// document and found word, the progress of every file, the last event saying how many there
// were. Scanning starts with the first file: the walk waits for its report before it goes on,
// which would never come if the search waited for the end of the walk.
TEST(SearchThreads, FilesFedWhileTheSearchRunsGiveWhatTheListGives) {
  TTempDir dir;
  const TStringArray files = Library(dir);
  const TOutcome listed = SearchWith("lord", files, 1);
  ASSERT_GT(listed.result.Count, 3);
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    TSherlockRequest engine;
    engine.Query = "lord";
    engine.Threads = threads;
    std::promise<void> firstReported;
    std::future<void> firstSeen = firstReported.get_future();
    engine.FileFeed = [&](const std::function<bool(std::string)>& add) {
      for (size_t i = 0; i < files.size(); ++i) {
        if (!add(files[i])) return;
        if (i == 0) firstSeen.wait();
      }
    };
    std::vector<TSherlockDocument> reported;
    std::vector<int> progress;
    std::string lastFile;
    engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
      reported.push_back(d);
    };
    engine.OnProgress = [&](const std::string& file, int i, int, int n) {
      if (i == 1 && progress.empty()) firstReported.set_value();
      progress.push_back(i);
      lastFile = file;
      EXPECT_LE(i, n);
    };
    const TSherlockResult found = TSherlock::Search(engine);
    ASSERT_EQ(reported.size(), listed.reported.size());
    for (size_t d = 0; d < reported.size(); ++d)
      ExpectSameDocument(reported[d], listed.reported[d]);
    EXPECT_EQ(found.FoundWords, listed.foundWords);
    EXPECT_EQ(found.Hits.Total, listed.result.Total);
    EXPECT_EQ(found.FilesSearched, static_cast<int>(files.size()) - 1);  // one is missing
    std::vector<int> expected;
    for (int i = 1; i <= static_cast<int>(files.size()); ++i) expected.push_back(i);
    expected.push_back(static_cast<int>(files.size()));
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(lastFile, files.back());
  }
}

// A stop ends the walk too: add refuses from then on, and the walk is not waited for.
TEST(SearchThreads, AStopEndsTheWalkThatFeedsTheSearch) {
  TTempDir dir;
  const TStringArray files = Library(dir);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    std::stop_source stop;
    TSherlockRequest engine;
    engine.Query = "lord";
    engine.Threads = threads;
    engine.Stop = stop.get_token();
    int added = 0;
    bool refused = false;
    engine.FileFeed = [&](const std::function<bool(std::string)>& add) {
      for (int round = 0; round < 100000; ++round)
        for (const std::string& file : files) {
          if (!add(file)) {
            refused = true;
            return;
          }
          ++added;
        }
    };
    engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
      if (d.Index == 2) stop.request_stop();
    };
    const TSherlockResult found = TSherlock::Search(engine);
    EXPECT_TRUE(found.Stopped);
    EXPECT_TRUE(refused);
    EXPECT_EQ(found.Hits.Count, 3);
    EXPECT_LT(added, 100000);
  }
}

// The owner may name another file to search in a file's place once it has looked at the open
// file's status (a copy in another code page, say): the other file is searched, and listed,
// in the first one's place, and a skipper that would leave the first unread is asked again
// about the other.
TEST(SearchThreads, AFileSearchedInAnothersPlace) {
  TTempDir dir;
  const std::string source = MakeFile(dir / "a.txt", "Nothing here. End.");
  const std::string copy = MakeFile(dir / "copies/1.txt", "The lord came. End.");
  const std::string skipped = MakeFile(dir / "b.txt", "The lord went. End.");
  const std::string last = MakeFile(dir / "c.txt", "The lord stayed. End.");
  struct TSkipper : TFileSkipper {
    std::set<std::string> skip;
    void Prepare(const TSearchData&) override {}
    bool MaySkip(const std::string& file) const override { return skip.contains(file); }
  };
  for (const bool skipTheSource : {false, true}) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(threads) + (skipTheSource ? " skipping" : ""));
      TSkipper skipper;
      skipper.skip = {skipped};
      if (skipTheSource) skipper.skip.insert(source);
      TSherlockRequest engine;
      engine.Query = "lord";
      engine.Threads = threads;
      engine.FileList = {source, skipped, last};
      engine.Skipper = &skipper;
      std::mutex mutex;
      std::vector<std::pair<std::string, off_t>> asked;
      engine.OnOpened = [&](const std::string& file, const struct stat& status) {
        std::lock_guard lock(mutex);
        asked.emplace_back(file, status.st_size);
        return file == source ? copy : std::string();
      };
      const TSherlockResult found = TSherlock::Search(engine);
      ASSERT_EQ(found.Hits.Count, 2);
      EXPECT_EQ(found.Hits.Documents[0].FileName, copy);
      EXPECT_EQ(found.Hits.Documents[1].FileName, last);
      EXPECT_EQ(found.FilesSearched, 3);
      std::sort(asked.begin(), asked.end());
      EXPECT_EQ(asked, (std::vector<std::pair<std::string, off_t>>{
                           {source, 18}, {skipped, 19}, {last, 21}}));
    }
  }
}

}  // namespace
