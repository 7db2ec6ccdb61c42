#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "search_fixture.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/viewer/html_item_delegate.h"
#include "veltra/engine/document_kinds.h"

namespace {

int Kind(const QTreeWidgetItem* item) {
  return item ? item->data(0, TResultsView::kKindRole).toInt() : -1;
}

// Three books in folder A (3, 2 and 1 hits) and one in folder B (2 hits).
class ResultsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a1 = f.Book("A/a1.txt", BookText(12, {2, 5, 11}));
    a2 = f.Book("A/a2.txt", BookText(6, {1, 6}));
    a3 = f.Book("A/a3.txt", BookText(4, {3}));
    b1 = f.Book("B/b1.txt", BookText(5, {2, 4}));
    f.window->show();
    QObject::connect(&f.run, &TSearchRun::DocumentsFound, &f.run, [this] {
      if (f.shown.size() == 1 && runningAtFirstHit < 0) runningAtFirstHit = f.run.Running();
    });
    f.Search("love");
  }
  QTreeWidgetItem* Book(int folder, int book) { return f.tree->topLevelItem(folder)->child(book); }
  // The sentence number of the last hit shown, from its offset in a BookText.
  std::pair<std::string, int> LastShown() {
    const auto& s = f.shown.back();
    const std::string text = ReadWholeFile(s.path);
    int sentence = 1;
    for (int i = 0; i < s.offset; ++i) sentence += text[i] == '\n';
    return {s.path, sentence};
  }
  static std::string ReadWholeFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    char buffer[4096];
    for (size_t n; file && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, n);
    if (file) std::fclose(file);
    return text;
  }
  void Click(QTreeWidgetItem* item) {
    const QRect rect = f.tree->visualItemRect(item);
    QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, {}, rect.center());
  }

  TSearchFixture f;
  std::string a1, a2, a3, b1;
  int runningAtFirstHit = -1;
};

TEST_F(ResultsViewTest, FolderAndBookRowsWithTheFirstHitShownWhileTheSearchRuns) {
  ASSERT_EQ(f.tree->topLevelItemCount(), 2);
  QTreeWidgetItem* folderA = f.tree->topLevelItem(0);
  QTreeWidgetItem* folderB = f.tree->topLevelItem(1);
  EXPECT_EQ(folderA->text(0), "A");
  EXPECT_EQ(folderB->text(0), "B");
  EXPECT_EQ(Kind(folderA), TResultsView::kFolderRow);
  ASSERT_EQ(folderA->childCount(), 3);
  ASSERT_EQ(folderB->childCount(), 1);
  EXPECT_TRUE(folderA->isExpanded());
  EXPECT_TRUE(folderB->isExpanded());

  // The first book is open with its first hit shown, and that happened before the end.
  EXPECT_EQ(runningAtFirstHit, 1);
  ASSERT_FALSE(f.shown.empty());
  EXPECT_EQ(LastShown(), std::make_pair(a1, 2));
  const TFoundDocument& first = f.run.Result().hits.documents[0];
  EXPECT_EQ(f.shown[0].offset, first.TextOffset(0));
  EXPECT_EQ(f.shown[0].length, int(first.Sentence(0).size()));
  EXPECT_EQ(f.shown[0].words, TStringArray{"love"});
  EXPECT_EQ(f.tree->currentItem(), Book(0, 0)->child(0));
  EXPECT_EQ(f.counter, "1  of  8");

  // Book rows carry the hit count in grey; other books have no sentence rows yet.
  QTreeWidgetItem* book = Book(0, 1);
  EXPECT_EQ(Kind(book), TResultsView::kBookRow);
  EXPECT_TRUE(book->data(0, THtmlItemDelegate::kHtmlRole)
                  .toString()
                  .endsWith(" &nbsp;  &nbsp; <font color=gray>(2)</font>"));
  EXPECT_TRUE(book->text(0).endsWith("(2)"));
  EXPECT_EQ(book->childCount(), 0);
  EXPECT_EQ(Book(1, 0)->childCount(), 0);
  ASSERT_EQ(Book(0, 0)->childCount(), 3);
  QTreeWidgetItem* sentence = Book(0, 0)->child(1);
  EXPECT_EQ(Kind(sentence), TResultsView::kSentenceRow);
  EXPECT_EQ(sentence->text(0), "  Sentence number 5 speaks of love and of water. ");
}

// A book row's caption comes from the book's head (its title, scrambled or not) or, without
// one, from its name, in both the drawn and the plain form.
TEST(ResultsView, BookRowsAreCaptionedFromTheirHeads) {
  TSearchFixture f;
  f.Book("Bunyan/pp.txt", "<meta name=\"Title\" content=\"Progress\">Love is kind.\r\n");
  f.Book("Bunyan/s.vlt2",
         ScrambleText("<meta name=\"Title\" content=\"Grace Abounding\">Love is patient.\r\n") +
             "(vlt)");
  f.Book("Milton/paradise.lost.txt", "Of love and loss. Of love again.\r\n");
  f.Search("love");
  ASSERT_EQ(f.tree->topLevelItemCount(), 2);
  QStringList texts, htmls;
  for (int i = 0; i < f.tree->topLevelItemCount(); ++i)
    for (int b = 0; b < f.tree->topLevelItem(i)->childCount(); ++b) {
      const QTreeWidgetItem* book = f.tree->topLevelItem(i)->child(b);
      texts << book->text(0);
      htmls << book->data(0, THtmlItemDelegate::kHtmlRole).toString();
    }
  EXPECT_EQ(texts, QStringList({"Progress (1)", "Grace Abounding (1)", "paradise.lost (2)"}));
  EXPECT_EQ(htmls[1],
            "<html><i><b>Grace Abounding</b></i> &nbsp;  &nbsp; <font color=gray>(1)</font>");
}

// Showing a book may pump messages, and the running search then changes its list of books
// under the view; what the document view was handed must stay what was chosen.
TEST_F(ResultsViewTest, TheShownPathSurvivesTheResultChangingWhileTheBookOpens) {
  TSearchResult& result = f.run.Result();
  std::vector<std::string> seen;
  QObject::connect(f.view.get(), &TResultsView::ShowHitRequested, f.view.get(),
                   [&](const std::string& path, int, int, const TStringArray&) {
                     for (TFoundDocument& d : result.hits.documents) d.fileName.assign(200, 'x');
                     seen.push_back(path);
                   });
  QObject::connect(f.view.get(), &TResultsView::ShowBookRequested, f.view.get(),
                   [&](const std::string& path) {
                     result.hits.documents.clear();
                     seen.push_back(path);
                   });
  f.view->NextHit();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], a1);
  f.tree->setCurrentItem(Book(0, 0));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::string(200, 'x'));  // the name the book had when it was chosen
}

TEST_F(ResultsViewTest, NextHitWalksEveryHitAcrossBooksAndFolders) {
  std::vector<std::pair<std::string, int>> walked{LastShown()};
  QStringList counters{f.counter};
  for (int i = 0; i < 7; ++i) {
    f.view->NextHit();
    walked.push_back(LastShown());
    counters << f.counter;
  }
  const std::vector<std::pair<std::string, int>> all{{a1, 2}, {a1, 5}, {a1, 11}, {a2, 1},
                                                     {a2, 6}, {a3, 3}, {b1, 2},  {b1, 4}};
  EXPECT_EQ(walked, all);
  EXPECT_EQ(counters.last(), "8  of  8");
  EXPECT_EQ(counters[3], "4  of  8");
  // The last hit: nothing happens.
  const size_t shown = f.shown.size();
  f.view->NextHit();
  EXPECT_EQ(f.shown.size(), shown);
  EXPECT_EQ(f.tree->currentItem(), Book(1, 0)->child(1));

  // And back again, to the first hit, where nothing happens either.
  std::vector<std::pair<std::string, int>> back{LastShown()};
  for (int i = 0; i < 7; ++i) {
    f.view->PreviousHit();
    back.push_back(LastShown());
  }
  EXPECT_EQ(back, std::vector(all.rbegin(), all.rend()));
  f.view->PreviousHit();
  EXPECT_EQ(f.shown.size(), shown + 7);
}

TEST_F(ResultsViewTest, PreviousHitOpensTheBookAboveAtItsLastHit) {
  // Choosing the third book opens it; the second was never opened.
  f.tree->setCurrentItem(Book(0, 2));
  EXPECT_EQ(LastShown(), std::make_pair(a3, 3));
  ASSERT_EQ(Book(0, 1)->childCount(), 0);
  f.view->PreviousHit();
  EXPECT_EQ(LastShown(), std::make_pair(a2, 6));
  EXPECT_TRUE(Book(0, 1)->isExpanded());
  EXPECT_EQ(f.tree->currentItem(), Book(0, 1)->child(1));
  EXPECT_EQ(f.counter, "5  of  8");

  // From the first hit of the book in B, across the folder row.
  f.tree->setCurrentItem(Book(1, 0));
  EXPECT_EQ(LastShown(), std::make_pair(b1, 2));
  f.view->PreviousHit();
  EXPECT_EQ(LastShown(), std::make_pair(a3, 3));
}

TEST_F(ResultsViewTest, ButtonsFollowTheOrdinal) {
  QSignalSpy buttons(f.view.get(), &TResultsView::HitButtonsChanged);
  f.view->NextHit();
  ASSERT_FALSE(buttons.isEmpty());
  EXPECT_EQ(buttons.last()[0].toBool(), true);
  EXPECT_EQ(buttons.last()[1].toBool(), true);
  f.tree->setCurrentItem(Book(1, 0));
  f.view->NextHit();
  EXPECT_EQ(buttons.last()[1].toBool(), false);
}

TEST_F(ResultsViewTest, ClickingAnOpenBookClosesItAndAgainOpensIt) {
  QTreeWidgetItem* book = Book(0, 0);
  ASSERT_TRUE(book->isExpanded());
  Click(book);
  EXPECT_FALSE(book->isExpanded());
  const size_t shown = f.shown.size();
  Click(book);
  EXPECT_TRUE(book->isExpanded());
  EXPECT_EQ(f.tree->currentItem(), book->child(0));
  ASSERT_EQ(f.shown.size(), shown + 1);
  EXPECT_EQ(LastShown(), std::make_pair(a1, 2));

  // A closed book that was not current opens at its first hit with one click.
  Click(Book(0, 1));
  EXPECT_TRUE(Book(0, 1)->isExpanded());
  EXPECT_EQ(LastShown(), std::make_pair(a2, 1));
  // Expanding by its arrow focuses the first hit as well.
  Book(0, 2)->setExpanded(true);
  EXPECT_EQ(f.tree->currentItem(), Book(0, 2)->child(0));
  EXPECT_EQ(LastShown(), std::make_pair(a3, 3));
}

// The arrow keys onto a closed book open it, and its first hit is the focused row.
TEST_F(ResultsViewTest, ArrowDownOntoAClosedBookFocusesItsFirstHit) {
  f.tree->setFocus();
  f.tree->setCurrentItem(Book(0, 0)->child(2));
  QTest::keyClick(f.tree, Qt::Key_Down);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Book(0, 1)->isExpanded());
  EXPECT_EQ(f.tree->currentItem(), Book(0, 1)->child(0));
  EXPECT_TRUE(Book(0, 1)->child(0)->isSelected());
  EXPECT_FALSE(Book(0, 1)->isSelected());
  EXPECT_EQ(LastShown(), std::make_pair(a2, 1));
  EXPECT_EQ(f.counter, "4  of  8");
}

TEST_F(ResultsViewTest, AFocusedOpenBookShowsTheWholeBook) {
  f.tree->setCurrentItem(Book(0, 0));
  ASSERT_TRUE(f.shown.back().whole);
  EXPECT_EQ(f.shown.back().path, a1);
  EXPECT_EQ(f.counter, "");
}

TEST_F(ResultsViewTest, FolderRowsStayOpenAndLoseFocusWithTheTree) {
  QTreeWidgetItem* folder = f.tree->topLevelItem(0);
  f.tree->collapseItem(folder);
  EXPECT_TRUE(folder->isExpanded());

  QLineEdit other;
  other.show();
  f.tree->setFocus();
  f.tree->setCurrentItem(folder);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(f.tree, &out);
  EXPECT_EQ(f.tree->currentItem(), nullptr);
  // A hit stays chosen.
  f.tree->setCurrentItem(Book(0, 0)->child(1));
  QApplication::sendEvent(f.tree, &out);
  EXPECT_EQ(f.tree->currentItem(), Book(0, 0)->child(1));
}

TEST_F(ResultsViewTest, ANewSearchClearsTheDisplay) {
  QSignalSpy cleared(f.view.get(), &TResultsView::ResultsCleared);
  f.view->ClearResultsDisplay();
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(f.tree->topLevelItemCount(), 0);
  EXPECT_EQ(f.run.Result().hits.total, 0);
  EXPECT_TRUE(f.run.Result().hits.documents.empty());
  EXPECT_EQ(f.counter, "");

  f.Search("water (/b/)");
  EXPECT_EQ(cleared.count(), 2);
  ASSERT_EQ(f.tree->topLevelItemCount(), 1);
  EXPECT_EQ(f.tree->topLevelItem(0)->text(0), "B");
  EXPECT_EQ(f.counter, "1  of  5");
}

TEST(ResultsView, FolderRowsFollowTheOrderOfFolders) {
  TSearchFixture f;
  f.Book("A/one.txt", BookText(2, {1}));
  f.Book("B/two.txt", BookText(2, {1}));
  f.Book("C/A/three.txt", BookText(2, {2}));
  f.Search("love");
  ASSERT_EQ(f.tree->topLevelItemCount(), 3);
  EXPECT_EQ(f.tree->topLevelItem(0)->text(0), "A");
  EXPECT_EQ(f.tree->topLevelItem(1)->text(0), "B");
  EXPECT_EQ(f.tree->topLevelItem(2)->text(0), "A");
}

// A UTF-8 text is searched through its copy in the converted-copies folder; the reader sees
// the source's folder and name, and the viewer gets the copy, whose offsets the hits hold.
TEST(ResultsView, ConvertedCopiesAreListedUnderTheirSources) {
  TSearchFixture f;
  const std::string source = f.Book("Psalms/praise.txt", "A caf\xC3\xA9 of love.\r\n");
  f.Book("Psalms/plain.txt", "Plain love.\r\n");
  f.Book("A/a.txt", "Love first.\r\n");
  f.Book("Z/z.txt", "Love last.\r\n");
  TConversionStore store;
  store.SetLibraryName("English");
  TSearchRequest request = f.Request("love");
  // As the window has it: the run's own store decides each text as the walk reaches it and
  // makes the copy. Then the whole list through a hook, which finds that copy in the index
  // the run wrote, with the copies' sources asked of the store or read from that index.
  enum { kOwnStore, kLookup, kIndex };
  for (const int mode : {kOwnStore, kLookup, kIndex}) {
    SCOPED_TRACE(mode);
    f.run.SetConversionStore(mode == kOwnStore ? std::make_unique<TConversionStore>() : nullptr);
    if (mode != kOwnStore)
      request.prepareTextCopies = [&store](const TStringArray& files) {
        TStringArray list = files;
        store.PrepareTextCopies(list);
        return list;
      };
    if (mode == kLookup)
      request.sourceOfCopy = [&store](int n) { return store.SourceOfCopy(n); };
    else
      request.sourceOfCopy = nullptr;
    f.shown.clear();
    f.run.Start(request);
    ASSERT_TRUE(f.run.WaitUntilFinished(30000));
    const TFoundHits& hits = f.run.Result().hits;
    ASSERT_EQ(hits.Count(), 4);
    const TFoundDocument& copy = hits.documents[2];  // A, plain, praise, Z
    EXPECT_TRUE(copy.fileName.starts_with(ConvertedFolder())) << copy.fileName;
    EXPECT_EQ(copy.sourceName, source);
    // The copy is searched in its source's place: both books sit under one "Psalms".
    QStringList folders, books;
    for (int i = 0; i < f.tree->topLevelItemCount(); ++i) {
      folders << f.tree->topLevelItem(i)->text(0);
      for (int b = 0; b < f.tree->topLevelItem(i)->childCount(); ++b)
        books << f.tree->topLevelItem(i)->child(b)->text(0);
    }
    EXPECT_EQ(folders.join(","), "A,Psalms,Z");
    ASSERT_EQ(books.size(), 4);
    EXPECT_TRUE(books[2].startsWith("praise ")) << books.join(",").toStdString();
    ASSERT_FALSE(f.shown.empty());
    f.tree->setCurrentItem(nullptr);
    for (int i = 0; i < f.tree->topLevelItemCount(); ++i)
      for (int b = 0; b < f.tree->topLevelItem(i)->childCount(); ++b)
        if (f.tree->topLevelItem(i)->child(b)->text(0).startsWith("praise"))
          f.tree->setCurrentItem(f.tree->topLevelItem(i)->child(b));
    EXPECT_EQ(f.shown.back().path, copy.fileName);
  }
}

// Many books found at once are listed a slice per turn of the event loop, in order, and the
// end of the search lists whatever still waits.
// Books of one hit each, perFolder to a folder "Shelf N".
void AddFoundBooks(TSearchResult& result, int books, int perFolder) {
  for (int i = 0; i < books; ++i) {
    TSherlockDocument found;
    found.FileName =
        "/nowhere/Shelf " + std::to_string(i / perFolder) + "/b" + std::to_string(i) + ".txt";
    found.Hits.resize(1);
    found.Hits[0].Sentence = "Love. ";
    result.hits.Add(PackFoundDocument(found));
  }
}

int ListedBooks(const QTreeWidget& tree) {
  int n = 0;
  for (int f = 0; f < tree.topLevelItemCount(); ++f) n += tree.topLevelItem(f)->childCount();
  return n;
}

// The books of AddFoundBooks, each shelf one open folder row, in order.
void ExpectOneOpenFolderRowAShelf(const QTreeWidget& tree, int books, int perFolder) {
  ASSERT_EQ(tree.topLevelItemCount(), (books + perFolder - 1) / perFolder);
  int next = 0;
  for (int f = 0; f < tree.topLevelItemCount(); ++f) {
    QTreeWidgetItem* folder = tree.topLevelItem(f);
    EXPECT_EQ(folder->text(0), "Shelf " + QString::number(f));
    EXPECT_TRUE(folder->isExpanded());
    for (int b = 0; b < folder->childCount(); ++b)
      EXPECT_EQ(folder->child(b)->data(0, TResultsView::kDataRole).toInt(), next++);
  }
  EXPECT_EQ(next, books);
}

// A results tree and its view over a result of AddFoundBooks.
struct TFoundBooksTree {
  TFoundBooksTree(int books, int perFolder) { AddFoundBooks(result, books, perFolder); }
  QApplication& app = TestApp();
  QTreeWidget tree;
  TSearchResult result;
  TResultsView view{&tree, &result};
};

TEST(ResultsView, ManyBooksAreListedASliceATurn) {
  const int books = 2 * TResultsView::kBooksPerTurn + 50;
  TFoundBooksTree t(books, 100);
  QTreeWidget& tree = t.tree;
  TResultsView& view = t.view;
  auto listed = [&] { return ListedBooks(tree); };
  view.ListDocuments(0, 1);
  view.ListDocuments(1, books - 1);
  EXPECT_EQ(listed(), 1 + TResultsView::kBooksPerTurn);
  QCoreApplication::processEvents();
  EXPECT_EQ(listed(), 1 + 2 * TResultsView::kBooksPerTurn);
  view.SearchFinished();
  ASSERT_EQ(listed(), books);
  EXPECT_EQ(tree.topLevelItemCount(), (books + 99) / 100);
  QTreeWidgetItem* last = tree.topLevelItem(tree.topLevelItemCount() - 1);
  EXPECT_EQ(last->text(0), "Shelf " + QString::number((books - 1) / 100));
  EXPECT_EQ(last->child(last->childCount() - 1)->data(0, TResultsView::kDataRole).toInt(),
            books - 1);
}

// Documents that arrive soon after a listing get their rows made at once but enter the tree
// together when the interval is up, under the folder rows they would have had.
TEST(ResultsView, DocumentsArrivingWithinTheIntervalEnterTheTreeTogether) {
  const int books = 2500;
  TFoundBooksTree t(books, 300);
  QTreeWidget& tree = t.tree;
  TResultsView& view = t.view;
  auto listed = [&] { return ListedBooks(tree); };
  view.DocumentsArrived(0, 1);
  view.DocumentsArrived(1, 1199);
  view.DocumentsArrived(1200, books - 1200);
  QCoreApplication::processEvents();
  EXPECT_EQ(listed(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() > 1; }, 2000));
  ASSERT_EQ(listed(), books);
  ExpectOneOpenFolderRowAShelf(tree, books, 300);
}

// More rows made in the interval than one turn lists: a turn ends inside a folder, whose
// remaining books join its row in the next turn.
TEST(ResultsView, AFolderSplitBetweenTurnsKeepsOneRow) {
  const int books = 10 * TResultsView::kBooksPerTurn + 700;
  TFoundBooksTree t(books, 300);
  QTreeWidget& tree = t.tree;
  TResultsView& view = t.view;
  view.DocumentsArrived(0, 1);
  view.DocumentsArrived(1, books - 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ListedBooks(tree) > 1; }, 2000));
  EXPECT_LT(ListedBooks(tree), books);
  EXPECT_NE(ListedBooks(tree) % 300, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ListedBooks(tree) == books; }, 2000));
  ExpectOneOpenFolderRowAShelf(tree, books, 300);
}

TEST(ResultsView, PageLabelsAndBoldFoundWords) {
  TSearchFixture f;
  f.Book("A/paged.txt", "Love came first.\r\n<p12>\r\nThen lovely love again.\r\n");
  f.Search("love");
  QTreeWidgetItem* book = f.tree->topLevelItem(0)->child(0);
  ASSERT_EQ(book->childCount(), 2);
  EXPECT_FALSE(book->child(0)->text(0).startsWith("p. "));
  EXPECT_TRUE(book->child(1)->text(0).startsWith("p. 12 "))
      << book->child(1)->text(0).toStdString();
  // The stored caption stays plain; the drawn one marks whole found words only.
  const QString html = book->child(1)->data(0, THtmlItemDelegate::kHtmlRole).toString();
  EXPECT_TRUE(html.startsWith("p. 12   Then ")) << html.toStdString();
  EXPECT_TRUE(html.contains(" <b>love</b> again")) << html.toStdString();
  EXPECT_EQ(f.view->SentenceCaptionHtml("Love & <loving> love"),
            "<b>Love</b> &amp; &lt;loving&gt; <b>love</b>");
}

// A book often opens with blanks (a centred title) or markup: the first sentence's mark
// starts at its text, so that it takes in the whole sentence, and its row shows the found word.
TEST(ResultsView, ASentenceAfterBlanksIsMarkedWholeAndItsRowShowsTheFoundWord) {
  TSearchFixture f;
  const std::string text =
      "                    Love never faileth, so it is written in the old book that we read "
      "together on the long winter evenings.\r\n\r\nAfter.";
  f.Book("A/1 title.txt", text);
  f.Book("A/2 tagged.htm",
         "<html><head><link rel=stylesheet href=\"vlt.css\"></head><body><p>Love suffereth long, "
         "and is kind; it never faileth, as we read together on the "
         "long winter evenings.</p></body></html>");
  f.Search("love");
  ASSERT_EQ(f.shown.size(), 1u);
  const std::string_view marked = std::string_view(text).substr(
      static_cast<size_t>(f.shown[0].offset), static_cast<size_t>(f.shown[0].length - 1));
  EXPECT_EQ(marked,
            "Love never faileth, so it is written in the old book that we read together on the "
            "long winter evenings.");
  QTreeWidgetItem* folder = f.tree->topLevelItem(0);
  ASSERT_EQ(folder->childCount(), 2);
  for (int book = 0; book < 2; ++book) {
    f.tree->setCurrentItem(folder->child(book));
    ASSERT_EQ(folder->child(book)->childCount(), 1) << book;
    const QString row = folder->child(book)->child(0)->text(0);
    EXPECT_TRUE(row.startsWith("  Love ")) << row.toStdString();
  }
}

// A book of a great many hits opens with a turn's worth of rows and gets the rest in the next
// turns; stepping on or back meanwhile makes the rows it needs.
TEST(ResultsView, ABookOfManyHitsGetsItsRowsOverSeveralTurns) {
  TSearchFixture f;
  std::string many;
  const int hits = 2 * TResultsView::kSentenceRowsPerTurn + 10;
  for (int i = 0; i < hits; ++i) many += "Love. ";
  f.Book("A/1 first.txt", "Love came first.\r\n");
  f.Book("A/2 many.txt", many);
  f.Book("A/3 after.txt", "Love came last.\r\n");
  auto openMany = [&] {
    f.Search("love");
    QTreeWidgetItem* folder = f.tree->topLevelItem(0);
    EXPECT_EQ(folder->childCount(), 3);
    f.tree->setCurrentItem(folder->child(1));
    EXPECT_EQ(folder->child(1)->childCount(), TResultsView::kSentenceRowsPerTurn);
    return folder;
  };

  // Left alone, the rest are made in the following turns.
  QTreeWidgetItem* folder = openMany();
  for (int turn = 0; turn < 20 && folder->child(1)->childCount() < hits; ++turn)
    QCoreApplication::processEvents();
  EXPECT_EQ(folder->child(1)->childCount(), hits);

  // Stepping on from the last row made so far stays in the book.
  folder = openMany();
  QTreeWidgetItem* book = folder->child(1);
  f.tree->setCurrentItem(book->child(TResultsView::kSentenceRowsPerTurn - 1));
  f.view->NextHit();
  EXPECT_EQ(f.tree->currentItem(), book->child(TResultsView::kSentenceRowsPerTurn));
  EXPECT_EQ(f.counter, QString::number(TResultsView::kSentenceRowsPerTurn + 2) + "  of  " +
                           QString::number(hits + 2));
  // Back from the next book before the rest are made: the book's last hit.
  f.tree->setCurrentItem(folder->child(2));
  ASSERT_LT(book->childCount(), hits);
  f.view->PreviousHit();
  ASSERT_EQ(book->childCount(), hits);
  EXPECT_EQ(f.tree->currentItem(), book->child(hits - 1));
}

TEST(ResultsView, PopupOnlyForCaptionsThatDoNotFit) {
  TSearchFixture f;
  f.Book("A/long.txt",
         "This sentence about love goes on and on with many more words than any narrow tree can "
         "show on one line, so the reader needs the pop-up.\r\nShort love.\r\n");
  f.window->resize(500, 500);
  f.tree->resize(220, 300);
  f.window->show();
  f.Search("love");
  QTreeWidgetItem* book = f.tree->topLevelItem(0)->child(0);
  ASSERT_EQ(book->childCount(), 2);
  QTreeWidgetItem* longRow = book->child(0);
  QTreeWidgetItem* shortRow = book->child(1);
  f.tree->setCurrentItem(shortRow);
  auto hover = [&](QTreeWidgetItem* item) {
    const QRect rect = f.tree->visualItemRect(item);
    f.view->MouseMovedOverTree(QPoint(rect.right() - 5, rect.center().y()));
  };

  hover(longRow);  // the option is off
  EXPECT_FALSE(f.view->Popup()->isVisible());

  f.view->SetHitPopup([] { return true; });
  hover(shortRow);  // fits beside the tree's edge
  EXPECT_FALSE(f.view->Popup()->isVisible());
  hover(longRow);
  ASSERT_TRUE(f.view->Popup()->isVisible());
  EXPECT_TRUE(f.view->PopupLabel()->text().contains("<b>love</b>"));
  // Narrowed to end 40 pixels short of the window's right edge.
  const QRect panel = f.view->Popup()->geometry();
  EXPECT_LE(panel.x() + 3 + f.view->PopupLabel()->width(), f.tree->window()->width() - 40);
  EXPECT_EQ(panel.width(), f.view->PopupLabel()->width() + 6);
  EXPECT_EQ(panel.height(), f.view->PopupLabel()->height() + 3);

  // The mouse left to the left of the text: the pop-up goes.
  f.view->MouseMovedOverTree(QPoint(2, f.tree->visualItemRect(longRow).center().y()));
  EXPECT_FALSE(f.view->Popup()->isVisible());

  // The focused row gets none, and neither does a caption in a tree wide enough for it.
  f.tree->setCurrentItem(longRow);
  hover(longRow);
  EXPECT_FALSE(f.view->Popup()->isVisible());
  f.tree->setCurrentItem(shortRow);
  f.window->resize(2400, 500);
  f.tree->resize(2000, 300);
  hover(longRow);
  EXPECT_FALSE(f.view->Popup()->isVisible());
}

TEST(ResultsView, AClickOnThePopupChoosesItsRow) {
  TSearchFixture f;
  f.Book("A/long.txt",
         "Short love.\r\nThis sentence about love goes on and on with many more words than any "
         "narrow tree can show on one line.\r\n");
  f.tree->resize(220, 300);
  f.window->show();
  f.Search("love");
  QTreeWidgetItem* longRow = f.tree->topLevelItem(0)->child(0)->child(1);
  f.view->SetHitPopup([] { return true; });
  const QRect rect = f.tree->visualItemRect(longRow);
  f.view->MouseMovedOverTree(QPoint(rect.right() - 5, rect.center().y()));
  ASSERT_TRUE(f.view->Popup()->isVisible());
  QTest::mouseClick(f.view->PopupLabel(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(f.view->Popup()->isVisible());
  EXPECT_EQ(f.tree->currentItem(), longRow);
  EXPECT_EQ(f.counter, "2  of  2");
}

}  // namespace
