/*
 * Drives a search history through an editable combo box: text is typed and saved, then checked
 * both in the box's rows and in the list read back from the settings store. Each list is stored
 * under a key made from the library name, so SetLibrary comes before the first load or save.
 * Loading refills the box from the stored list, which is how the tests tell what was kept from
 * what is merely on display.
 */
#include "veltra/search/search_history.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include "search_fixture.h"
#include "veltra/settings/settings_store.h"

namespace {

class SearchHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    box.setEditable(true);
    // With NoInsert the combo box adds no rows of its own on Enter, so the rows counted here come
    // from the history.
    box.setInsertPolicy(QComboBox::NoInsert);
    library = "Hist" + std::to_string(++count_);
    history.SetLibrary(library);
  }
  QStringList Items() const {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
    return items;
  }
  void Search(const QString& text) {
    box.setEditText(text);
    history.SaveSearchHistory();
  }
  // Shared by the fixtures of one process, so each SetUp there takes a new library name: Hist1,
  // then Hist2.
  static inline int count_ = 0;
  // Each test runs in a process of its own: the application must exist before the box.
  QApplication& app = TestApp();
  // Declared before history, which is given its address and must be destroyed first.
  QComboBox box;
  TSearchHistory history{&box};
  std::string library;
};

// The word is only the edit text; it does not become a row.
TEST_F(SearchHistoryTest, AnEmptyLibraryShowsJustice) {
  history.LoadSearchHistory();
  EXPECT_EQ(box.currentText(), "Justice");
  EXPECT_EQ(box.count(), 0);
}

TEST_F(SearchHistoryTest, NewestFirstOnceIgnoringCaseAndKeptPerLibrary) {
  history.LoadSearchHistory();
  Search("faith");
  Search("hope");
  // The blanks and the tab are trimmed before comparing, so this replaces "faith" and moves to the
  // front in its new spelling.
  Search("  Faith \t");
  EXPECT_EQ(Items(), (QStringList{"Faith", "hope"}));
  EXPECT_EQ(ReadRegList(TSearchHistory::KeyFor(library)), (TStringArray{"Faith", "hope"}));

  // A second history on the same box: its load empties the rows, and the first one's load must
  // bring them back from the store.
  TSearchHistory other(&box);
  other.SetLibrary(library + "-other");
  other.LoadSearchHistory();
  EXPECT_EQ(box.count(), 0);
  history.LoadSearchHistory();
  EXPECT_EQ(Items(), (QStringList{"Faith", "hope"}));
  EXPECT_EQ(box.currentText(), "Faith");
}

// "Ignoring case" is the library's letters: a search typed again in other capitals replaces
// the old entry in a Russian and in a French library.
TEST_F(SearchHistoryTest, EntriesDifferingInCaseBeyondAsciiAreOne) {
  for (const char* language : {"Russian", "French"}) {
    history.SetLibrary(std::string(language) + library);
    history.LoadSearchHistory();
    const bool russian = std::string(language) == "Russian";
    Search(QString::fromUtf8(russian ? "ёлка" : "été"));
    Search("mir");
    Search(QString::fromUtf8(russian ? "ЁЛКА" : "ÉTÉ"));
    EXPECT_EQ(Items(), (QStringList{QString::fromUtf8(russian ? "ЁЛКА" : "ÉTÉ"), "mir"}))
        << language;
  }
}

TEST_F(SearchHistoryTest, TwentyFiveSearchesKeepTwentyOne) {
  history.LoadSearchHistory();
  for (int i = 1; i <= 25; ++i) Search("word" + QString::number(i));
  // The store keeps word25 down to word5, 21 entries; the box then lists only the first 20, so its
  // row 19 is word6.
  const TStringArray stored = ReadRegList(TSearchHistory::KeyFor(library));
  ASSERT_EQ(stored.size(), 21u);
  EXPECT_EQ(stored.front(), "word25");
  EXPECT_EQ(stored.back(), "word5");
  history.LoadSearchHistory();
  EXPECT_EQ(box.count(), 20);
  EXPECT_EQ(box.itemText(19), "word6");
}

TEST_F(SearchHistoryTest, ClearingLeavesOneEmptyEntry) {
  history.LoadSearchHistory();
  Search("faith");
  Search("hope");
  box.lineEdit()->setFocus();
  QTest::keyClick(box.lineEdit(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(box.currentText(), "");
  // One empty entry is not the same as no list: it makes the next load leave the edit blank.
  EXPECT_EQ(ReadRegList(TSearchHistory::KeyFor(library)), TStringArray{""});
  history.LoadSearchHistory();
  EXPECT_EQ(box.count(), 0);
  EXPECT_EQ(box.currentText(), "");  // not "Justice"

  // The menu item does the same.
  Search("charity");
  history.ClearItem()->trigger();
  EXPECT_EQ(ReadRegList(TSearchHistory::KeyFor(library)), TStringArray{""});
}

TEST_F(SearchHistoryTest, PasteKeepsTheFirstLineOnly) {
  box.setEditText("love ");
  box.lineEdit()->setCursorPosition(5);
  const struct {
    const char* clipboard;
    const char* text;
  } cases[] = {
      {"faith\r\nhope\r\n", "love faith"},
      {"  grace \nmercy", "love grace"},
      {"peace", "love peace"},
  };
  for (const auto& c : cases) {
    // Each case starts afresh with the cursor after the blank, so only the trimmed first line is
    // added: "  grace \nmercy" gives "love grace" with the cursor at 10.
    box.setEditText("love ");
    box.lineEdit()->setCursorPosition(5);
    QGuiApplication::clipboard()->setText(c.clipboard);
    QTest::keyClick(box.lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.currentText(), c.text) << c.clipboard;
    EXPECT_EQ(box.lineEdit()->cursorPosition(), box.currentText().size());
  }
  // The pasted text replaces a selection.
  box.setEditText("old words");
  box.lineEdit()->selectAll();
  QGuiApplication::clipboard()->setText("new\r\nlines");
  history.PasteItem()->trigger();
  EXPECT_EQ(box.currentText(), "new");
}

}  // namespace
