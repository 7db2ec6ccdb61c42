// The index of which books can hold a string: what it lets a search skip, and how it copes
// with a database it cannot trust or cannot grow.
#include "veltra/search/book_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <filesystem>
#include <functional>

#include "common/files.h"
#include "search_fixture.h"
#include "test_env.h"
#include "veltra/documents/conversion.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/language_profile.h"
#include "veltra/engine/query.h"
#include "veltra/localization/translations.h"
#include "veltra/search/background_indexer.h"
#include "veltra/settings/settings_store.h"

namespace {

// The program folder, and so the library's index, is one for the whole test program: each
// test starts without an index of the tests before it.
std::string FreshIndexPath() {
  const std::string path = TBookIndex::PathForLibrary("English");
  for (const char* end : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + end);
  return path;
}

TSearchData Parsed(const std::string& query) {
  return ParseQuery(query, TLanguageProfile::English());
}

class BookIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // Words of random letters a to m, so that the big book gives the index a great many
    // trigrams, yet none of the words the cases look for.
    std::string big = "The words of the preacher, vanity of vanities. ";
    for (uint32_t x = 7; big.size() < (9u << 20);) {
      for (int n = 0; n < 7; ++n) {
        x = x * 1103515245u + 12345u;
        big += static_cast<char>('a' + (x >> 16) % 13);
      }
      big += ' ';
    }
    // Beyond the first of the index's rows, and across the seam between two of them.
    const size_t seam = (4u << 20) - 128;
    big.replace(seam - 5, 11, "Melchizedek");
    books = {
        MakeFile(dir / "a.txt", "Melchizedek king of Salem. Mercy and truth."),
        MakeFile(dir / "b.vlt1",
                 ScrambleText("The covenant of peace, mercy.") + std::string(kScrambleTrailer)),
        MakeFile(dir / "c.htm", "<c:3>THE COVENANT of the <b>Lord</b>."),
        MakeFile(dir / "d.txt", big),
        MakeFile(dir / "e.txt", "Nothing here but an ox."),
        MakeFile(dir / "f.doc", "Melchizedek in a file the scan passes over."),
    };
  }
  // The books a search for the query may leave unread, by their last letter before the dot.
  std::string Skipped(TBookIndex& index, const std::string& query) {
    index.Prepare(Parsed(query));
    std::string out;
    for (const std::string& b : books)
      if (index.MaySkip(b)) out += b[b.size() - (b.ends_with(".vlt1") ? 6 : 5)];
    return out;
  }
  TTempDir dir;
  TStringArray books;
  std::string path = FreshIndexPath();
};

TEST_F(BookIndex, SkipsOnlyBooksThatCannotHoldTheQuery) {
  TBookIndex index(path, WesternCaseTable());
  std::string error;
  ASSERT_TRUE(index.Update(books, &error)) << error;
  const struct {
    const char* query;
    const char* skipped;
  } cases[] = {
      {"Melchizedek", "bce"},  // d holds it across the seam of two rows
      {"melchizedek", "bce"},  // case
      {"covenant", "ade"},     // scrambled and upper-case books hold it
      {"cov?nant", "ade"},     // the pieces around "?" still narrow
      // b holds mercy but not truth: its sentences still give the found word "mercy", so
      // only the first word group may narrow, besides the key.
      {"mercy truth", "cde"},
      {"king melchizedek", "bcde"},  // the key is in a and d, the first group only in a
      {"\"covenant of\"", "ade"},    // a phrase
      {"ox", ""},                    // too short for the index
      {"vanity", "abce"},            //
      {"nosuchword", "abcde"},       //
  };
  for (const auto& c : cases) EXPECT_EQ(Skipped(index, c.query), c.skipped) << c.query;
  EXPECT_EQ(Parsed("mercy truth").Key, "mercy");
  EXPECT_EQ(Parsed("king melchizedek").Key, "melchizedek");
  EXPECT_EQ(Parsed("king melchizedek").WordGroups.front(), "king");
}

TEST_F(BookIndex, AChangedBookIsNoLongerSkippedUntilIndexedAgain) {
  {
    TBookIndex index(path, WesternCaseTable());
    ASSERT_TRUE(index.Update(books));
  }
  MakeFile(books[4], "Nothing here but Melchizedek.");
  TBookIndex index(path, WesternCaseTable());
  EXPECT_EQ(Skipped(index, "Melchizedek"), "bc");
  ASSERT_TRUE(index.Update(books));
  EXPECT_EQ(Skipped(index, "Melchizedek"), "bc");
  EXPECT_EQ(Skipped(index, "ox"), "");
  EXPECT_EQ(Skipped(index, "nothing"), "abcd");
  // A book that is gone is neither skipped nor kept.
  std::filesystem::remove(books[0]);
  ASSERT_TRUE(index.Update(books));
  EXPECT_EQ(Skipped(index, "salem"), "bcde");
}

// Whatever is wrong with the file, nothing is skipped on its word, and an update starts over.
TEST_F(BookIndex, ADatabaseItCannotTrustIsMadeAnew) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"garbage", [](const std::string& p) { MakeFile(p, std::string(10000, 'x')); }},
      {"cut short",
       [](const std::string& p) {
         const std::string whole = ReadWholeFile(p);
         MakeFile(p, whole.substr(0, whole.size() / 3));
       }},
      {"another format",
       [](const std::string& p) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
         sqlite3_exec(db, "UPDATE meta SET value = 99 WHERE name = 'format'", nullptr, nullptr,
                      nullptr);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    {
      TBookIndex index(path, WesternCaseTable());
      ASSERT_TRUE(index.Update(books)) << c.what;
    }
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    c.spoil(path);
    TBookIndex index(path, WesternCaseTable());
    EXPECT_EQ(Skipped(index, "Melchizedek"), "") << c.what;
    std::string error;
    ASSERT_TRUE(index.Update(books, &error)) << c.what << ": " << error;
    EXPECT_EQ(Skipped(index, "Melchizedek"), "bce") << c.what;
  }
  // Text folded for another code page is not trusted either.
  TBookIndex cyrillic(path, CaseTableFor(1251));
  EXPECT_EQ(Skipped(cyrillic, "Melchizedek"), "");
}

TEST_F(BookIndex, AFullDiskStopsIndexingAndLeavesTheIndexGood) {
  TBookIndex index(path, WesternCaseTable());
  ASSERT_TRUE(index.Update({books[0], books[1]}));
  int pages = 0;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &count, nullptr);
    if (sqlite3_step(count) == SQLITE_ROW) pages = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
  ASSERT_GT(pages, 0);
  index.LimitPages(pages + 1);  // less than the big book needs
  std::string error;
  EXPECT_FALSE(index.Update(books, &error));
  EXPECT_NE(error.find("disk is full"), std::string::npos) << error;
  // What was committed before still serves; the rest is read by the scan.
  EXPECT_EQ(Skipped(index, "Melchizedek"), "b");
  index.LimitPages(0);
  ASSERT_TRUE(index.Update(books, &error)) << error;
  EXPECT_EQ(Skipped(index, "Melchizedek"), "bce");
}

TEST_F(BookIndex, AnotherWriterMakesAnUpdateGiveUpButNotASearch) {
  TBookIndex index(path, WesternCaseTable());
  ASSERT_TRUE(index.Update(books));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  MakeFile(books[4], "Changed while another writes.");
  std::string error;
  EXPECT_FALSE(index.Update(books, &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  TBookIndex reader(path, WesternCaseTable());
  EXPECT_EQ(Skipped(reader, "Melchizedek"), "bc");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// A converted copy is stamped with its source's time; once the source has another, the copy
// is stale and its entry vouches for nothing, whatever the copy's own file says.
TEST_F(BookIndex, ACopyIsTrustedOnlyWhileItsSourceKeepsItsTime) {
  const std::string source = MakeFile(dir / "s.doc", "Love in a document.");
  const std::string copy = MakeFile(dir / "c.txt", "Bread in its copy.");
  auto stamp = [](const std::string& path, time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  auto skipped = [&](TBookIndex& index) {
    index.Prepare(Parsed("bread"));
    const bool bread = index.MaySkip(copy);
    index.Prepare(Parsed("love"));
    return std::string(bread ? "b" : "") + (index.MaySkip(copy) ? "l" : "");
  };
  stamp(source, 1000000000);
  stamp(copy, 1000000000);
  {
    // Made by one that did not know the copy's source: trusted as any book.
    TBookIndex index(path, WesternCaseTable());
    ASSERT_TRUE(index.Update({copy}));
    EXPECT_EQ(skipped(index), "l");
  }
  {
    TBookIndex index(path, WesternCaseTable());
    index.SetSourceOf([&](const std::string& p) { return p == copy ? source : std::string(); });
    ASSERT_TRUE(index.Update({copy}));
    EXPECT_EQ(skipped(index), "l");
    stamp(source, 1000000060);  // the source changed; the copy is not made again yet
    EXPECT_EQ(skipped(index), "");
  }
  // Nor is a stale copy indexed.
  TBookIndex fresh(FreshIndexPath(), WesternCaseTable());
  fresh.SetSourceOf([&](const std::string& p) { return p == copy ? source : std::string(); });
  ASSERT_TRUE(fresh.Update({copy}));
  stamp(source, 1000000000);
  EXPECT_EQ(skipped(fresh), "");
}

}  // namespace

// The window's search reads the same index and shows what a full scan shows.
TEST(SearchRunWithIndex, ShowsWhatAFullScanShows) {
  TSearchFixture f;
  TStringArray books;
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Shelf/book%02d.txt", i);
    books.push_back(f.Book(
        name, BookText(40, i % 3 == 0 ? std::vector<int>{2, 7, i + 3} : std::vector<int>{})));
  }
  auto seen = [&] {
    std::string out =
        f.run.ProgressLine().toStdString() + " / " + std::to_string(f.run.FilesSearched()) + "\n";
    for (const TFoundDocument& doc : f.run.Result().hits.documents)
      out += doc.fileName + " " + std::to_string(doc.hits.size()) + "\n";
    for (const std::string& w : f.run.Result().foundWords) out += w + "\n";
    return out;
  };
  f.Search("Love");
  const std::string scanned = seen();
  ASSERT_EQ(f.run.Result().hits.Count(), 10);

  TBookIndex index(FreshIndexPath(), WesternCaseTable());
  ASSERT_TRUE(index.Update(books));
  index.Prepare(Parsed("Love"));
  EXPECT_EQ(index.SkippableCount(books), 20);
  f.Search("Love");
  EXPECT_EQ(seen(), scanned);

  // An entry that lies (its text rows under another number) shows the index is asked: the
  // book is passed over, and still counts as searched.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.Path().c_str(), &db), SQLITE_OK);
  const std::string sql =
      "UPDATE books SET id = 999999 WHERE CAST(path AS TEXT) = '" + books[0] + "'";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
  f.Search("Love");
  EXPECT_EQ(f.run.Result().hits.Count(), 9);
  EXPECT_EQ(f.run.FilesSearched(), 30);
  // Turned off, the index is not asked.
  WriteRegBool(kRegOptions, "Search Index", false);
  f.Search("Love");
  EXPECT_EQ(f.run.Result().hits.Count(), 10);
  WriteRegBool(kRegOptions, "Search Index", true);
}

TEST(BackgroundIndexer, BringsTheLibraryIndexUpToDateUnlessTurnedOff) {
  TSearchFixture f;
  TStringArray books;
  for (int i = 0; i < 12; ++i)
    books.push_back(f.Book("Shelf/b" + std::to_string(i) + ".txt",
                           BookText(20, i % 4 == 0 ? std::vector<int>{3} : std::vector<int>{})));
  const std::string path = FreshIndexPath();
  TBackgroundIndexer indexer;
  QSignalSpy finished(&indexer, &TBackgroundIndexer::Finished);

  WriteRegBool(kRegOptions, "Search Index", false);
  indexer.Start({"English", {f.root}, SetSearchMask("")});
  EXPECT_FALSE(indexer.Running());
  EXPECT_FALSE(std::filesystem::exists(path));

  WriteRegBool(kRegOptions, "Search Index", true);
  indexer.Start({"English", {f.root}, SetSearchMask("")});
  ASSERT_TRUE(indexer.WaitUntilFinished(30000));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(finished[0][0].toBool());
  TBookIndex index(path, WesternCaseTable());
  index.Prepare(Parsed("love"));
  EXPECT_EQ(index.SkippableCount(books), 9);
}

// Books read through converted copies (a word-processor file, UTF-8 texts) are indexed through
// those copies, so they can be skipped too; a copy whose source changed is not trusted.
TEST(BackgroundIndexer, IndexesConvertedCopiesAsTheSearchReadsThem) {
  TSearchFixture f;
  std::error_code ec;
  std::filesystem::remove_all(ConvertedFolder(), ec);
  WriteRegString(kRegOptions, kRegConverterCommand,
                 MakeCopyingConverter(f.dir / "copying-soffice"));
  f.run.SetConversionStore(std::make_unique<TConversionStore>());
  const std::string utf8 = f.Book("Shelf/cafe.txt", "Caf\xC3\xA9 and bread. No water here.\r\n");
  f.Book("Shelf/naive.txt", "A na\xC3\xAFve love of bread.\r\n");
  f.Book("Shelf/letter.doc", "A letter of love in a document.\r\n");
  f.Book("Shelf/plain.txt", BookText(10, {4}));
  auto seen = [&] {
    std::string out = f.run.ProgressLine().toStdString() + "\n";
    for (const TFoundDocument& doc : f.run.Result().hits.documents)
      out += doc.fileName + " " + doc.sourceName + " " + std::to_string(doc.hits.size()) + "\n";
    return out;
  };
  auto search = [&](const QString& query) {
    TSearchRequest request = f.Request(query);
    request.convertTexts = true;
    f.run.Start(request);
    f.run.WaitUntilFinished(30000);
    return seen();
  };
  // The first search makes the copies; the index had none of them to vouch for.
  WriteRegBool(kRegOptions, "Search Index", false);
  const std::string scanned = search("love");
  ASSERT_EQ(f.run.Result().hits.Count(), 3) << scanned;
  WriteRegBool(kRegOptions, "Search Index", true);

  const std::string path = FreshIndexPath();
  TBackgroundIndexer indexer;
  indexer.Start({"English", {f.root}, SetSearchMask(""), true});
  ASSERT_TRUE(indexer.WaitUntilFinished(30000));
  const TStringArray copies = FilesByExtension(ConvertedFolder(), ".txt");
  ASSERT_EQ(copies.size(), 3u);
  TBookIndex index(path, WesternCaseTable());
  auto skipped = [&](const std::string& query) {
    index.Prepare(Parsed(query));
    return index.SkippableCount(copies);
  };
  EXPECT_EQ(skipped("love"), 1);  // the copy of cafe.txt
  EXPECT_EQ(skipped("cafe"), 2);  // copies hold the folded letters, as the search reads them
  EXPECT_EQ(skipped("letter"), 2);
  EXPECT_EQ(search("love"), scanned);

  // The source changes and its copy is not made again yet: the copy's entry is stale.
  WriteBook(utf8, "Caf\xC3\xA9 and love. No water here.\r\n");
  EXPECT_EQ(skipped("love"), 0);
  EXPECT_EQ(search("love").find(utf8) != std::string::npos, true);
  EXPECT_EQ(f.run.Result().hits.Count(), 4);
  DeleteRegValue(kRegOptions, kRegConverterCommand);
}

// Why indexing stopped reaches the status line in the reader's language.
TEST(BackgroundIndexer, SaysWhyItStoppedInTheReadersLanguage) {
  TSearchFixture f;
  f.Book("Shelf/a.txt", BookText(5, {2}));
  const std::string path = FreshIndexPath();
  {
    TBookIndex index(path, WesternCaseTable());
    ASSERT_TRUE(index.Update({}));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(Translations().LoadTranslations("STRINGS"));
  Translations().SelectLanguage("French");
  TBackgroundIndexer indexer;
  QSignalSpy told(&indexer, &TBackgroundIndexer::StatusMessage);
  QSignalSpy finished(&indexer, &TBackgroundIndexer::Finished);
  indexer.Start({"English", {f.root}, SetSearchMask("")});
  EXPECT_TRUE(indexer.WaitUntilFinished(30000));
  Translations().SelectLanguage("English");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished[0][0].toBool());
  ASSERT_EQ(told.count(), 1);
  const QString text = told[0][0].toString();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("L'index de recherche est utilisé par un autre ")))
      << text.toStdString();
  EXPECT_FALSE(text.contains('[')) << text.toStdString();
}
