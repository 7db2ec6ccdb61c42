/*
 * Runs a TLibraryView on a live QTreeWidget over folders made on disk, and checks the rows it
 * lists, the settings it stores and the commands it offers. A test writes books below Root(),
 * picks a library with SetLibrary and then calls ShowLibraryTree, which lists the library current
 * at that moment. That call makes the top-level rows; deeper rows come when a row is expanded or
 * focused and go when it is closed. Row pointers therefore last no longer than the listing they
 * came from, and the tests look rows up again by caption after a rebuild. Checked shelves are
 * compared in three places: the row, the list in memory and the stored list.
 */
#include "veltra/library/library_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "common/files.h"
#include "fixture_library.h"
#include "library_fixture.h"
#include "veltra/documents/document_files.h"
#include "veltra/documents/viewer/html_item_delegate.h"
#include "veltra/library/shell_link.h"
#include "veltra/settings/settings_store.h"

namespace fs = std::filesystem;

namespace {

// Holds one tree with the view on it, and collects the warnings the view raises and the programs
// it asks to start, so that a test can compare them as plain lists.
class LibraryViewTest : public TLibraryFixture {
 protected:
  // The base class goes first because it points VELTRA_HOME and XDG_CONFIG_HOME at this test's
  // folders before the view can read them. The application must exist before the tree, since Qt
  // aborts when a widget is made without a QApplication.
  void SetUp() override {
    TLibraryFixture::SetUp();
    EnsureApplication();
    tree_ = std::make_unique<QTreeWidget>();
    view_ = std::make_unique<TLibraryView>(tree_.get());
    view_->SetWarning([this](const QString& text) { warnings_ << text; });
    view_->SetProgramStarter([this](const std::string& path) { started_.push_back(path); });
  }
  // The view was given a bare pointer to the tree, so it has to go before the tree does. The
  // temporary folders outlast both, because the base class holds them until the fixture itself is
  // destroyed.
  void TearDown() override {
    view_.reset();
    tree_.reset();
    TLibraryFixture::TearDown();
  }

  // The sample library: two shelves, a shelf of word-processor files only, a loose book.
  void MakeSampleLibrary() {
    Book("English/Old Testament/Genesis.txt");
    Book("English/Old Testament/Exodus.txt");
    Book("English/Old Testament/Prophets/Isaiah.txt");
    Book("English/New Testament/The Gospel of John.txt");
    Book("English/New Testament/Acts.vlt");
    Book("English/Letters/letter.doc");
    Book("English/Preface.txt");
    // A failed ASSERT leaves this helper but not the test that called it, which would run on with
    // the wrong library and fail again further down.
    ASSERT_TRUE(SetLibrary("English"));
  }

  // Without a parent it reads the top level. The captions come in tree order, so comparing them
  // also checks the sorting, and a row that has not been filled yet gives an empty list.
  QStringList Captions(QTreeWidgetItem* parent = nullptr) const {
    QStringList out;
    const int n = parent ? parent->childCount() : tree_->topLevelItemCount();
    for (int i = 0; i < n; ++i)
      out << (parent ? parent->child(i) : tree_->topLevelItem(i))->text(0);
    return out;
  }
  // Gives the first row with this caption, or null, which tests also use to show that a shelf is
  // not listed.
  QTreeWidgetItem* Top(const QString& caption) const {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
      if (tree_->topLevelItem(i)->text(0) == caption) return tree_->topLevelItem(i);
    return nullptr;
  }
  // The key is worked out anew from the current library's name, so after SetLibrary the same call
  // reads another library's list.
  std::string ActiveKey() const { return ActiveBookshelvesKey(CurrentLibraryName()); }

  // Declared before view_, so that plain member destruction would also drop the view first.
  std::unique_ptr<QTreeWidget> tree_;
  std::unique_ptr<TLibraryView> view_;
  QStringList warnings_;
  std::vector<std::string> started_;
};

}  // namespace

TEST_F(LibraryViewTest, TheTopLevelShowsShelvesLinkedShelvesAndLooseBooks) {
  MakeSampleLibrary();
  MakeFile(Home() + "elsewhere/Apocrypha/Tobit.txt", "x");
  ASSERT_TRUE(
      CreateShellLink(Home() + "elsewhere/Apocrypha", "", "Apocrypha", CurrentLibrary(), ""));
  // The folder is removed once its link is made, which leaves a well-formed shortcut whose target
  // is missing. The broken.lnk below is the other case: a file that cannot be read as a shortcut
  // at all.
  ASSERT_TRUE(MakeFolders(Home() + "gone"));
  ASSERT_TRUE(CreateShellLink(Home() + "gone", "", "Gone", CurrentLibrary(), ""));
  fs::remove(Home() + "gone");
  MakeFile(CurrentLibrary() + "broken.lnk", "not a shortcut");
  ::symlink((Home() + "nowhere").c_str(), (CurrentLibrary() + "Dangling").c_str());

  // The spy is attached before the listing because the signal comes during ShowLibraryTree; one
  // listing must give one signal.
  QSignalSpy shown(view_.get(), &TLibraryView::LibraryTreeShown);
  view_->ShowLibraryTree();
  EXPECT_EQ(shown.count(), 1);
  // Shelves in book order, then linked shelves, then books; "Letters" holds no book of the
  // built-in types, the gone and broken shortcuts and the dangling link show nothing.
  EXPECT_EQ(Captions(), QStringList({"New Testament", "Old Testament", "Apocrypha", "Preface"}));
  // A listing leaves its first row current, so the keyboard has a row to act on at once.
  EXPECT_EQ(tree_->currentItem(), tree_->topLevelItem(0));

  // One row of each top-level kind. A loose book and a linked shelf share a picture here, so only
  // the kind tells them apart.
  const struct {
    QString caption;
    TLibraryItemKind kind;
    int image;
  } expected[] = {
      {"New Testament", TLibraryItemKind::Shelf, kImageShelfInactive},
      {"Apocrypha", TLibraryItemKind::LinkShelf, kImageLinkShelfInactive},
      {"Preface", TLibraryItemKind::TopBook, kImageLinkShelfInactive},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.caption.toStdString());
    QTreeWidgetItem* item = Top(e.caption);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(TLibraryView::ItemKind(item), e.kind);
    EXPECT_EQ(TLibraryView::ItemImage(item), e.image);
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    EXPECT_EQ(item->foreground(0).color(), QColor(170, 170, 170));
  }
  // A linked shelf's path is the folder it points to, not the .lnk file in the library.
  EXPECT_EQ(TLibraryView::ItemPath(Top("Apocrypha")), Home() + "elsewhere/Apocrypha");
}

TEST_F(LibraryViewTest, AFolderOfFilesThatConversionReadsIsAShelfWhileConversionIsOn) {
  MakeSampleLibrary();
  bool convert = false;
  // The first function is asked for the option and reads the local variable by reference, so
  // changing that variable is enough to switch conversion. The second takes the place of the
  // converter and hands the paths back unchanged, so no document is really converted.
  view_->SetConvertTexts([&] { return convert; }, [](const TStringArray& files) { return files; });
  view_->ShowLibraryTree();
  EXPECT_EQ(Top("Letters"), nullptr);
  // The option is asked as the tree is listed, so turning it on applies at the next listing.
  convert = true;
  view_->ShowLibraryTree();
  QTreeWidgetItem* letters = Top("Letters");
  ASSERT_NE(letters, nullptr);
  tree_->expandItem(letters);
  // The row is named after letter.doc without its extension; there is no type behind the name
  // because nothing else on the shelf shares it.
  EXPECT_EQ(Captions(letters), QStringList({"letter"}));
}

TEST_F(LibraryViewTest, HtmlAndOfficeShelvesShowTheirBooksByTitleAndSameNamesByType) {
  const TFixtureLibrary fixture = MakeFixtureLibrary(Root());
  ASSERT_TRUE(SetLibrary("French"));
  bool convert = false;
  view_->SetConvertTexts([&] { return convert; }, [](const TStringArray& files) { return files; });
  view_->ShowLibraryTree();
  // A folder of foreign HTML pages is a shelf as a folder of texts is; office files make one
  // only while conversion is on.
  EXPECT_EQ(Captions(), QStringList({"Café crème", "Référence Debian"}));
  QTreeWidgetItem* reference = Top("Référence Debian");
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(TLibraryView::ItemPath(reference), fixture.frenchHtml);
  tree_->expandItem(reference);
  // These captions are the pages' titles, and the rows are sorted by them.
  EXPECT_EQ(Captions(reference),
            QStringList({"Chapitre 3. L’initialisation du système", "Référence Debian"}));
  QTreeWidgetItem* cafe = Top("Café crème");
  tree_->expandItem(cafe);
  // The folder holds notes in four types, but with conversion off only notes.txt counts as a book.
  // A single row needs no type behind its name.
  EXPECT_EQ(Captions(cafe), QStringList({"notes"}));

  convert = true;
  view_->ShowLibraryTree();
  EXPECT_EQ(Captions(), QStringList({"Bureautique", "Café crème", "Référence Debian"}));
  for (const char* name : {"Bureautique", "Café crème"}) {
    SCOPED_TRACE(name);
    QTreeWidgetItem* shelf = Top(name);
    ASSERT_NE(shelf, nullptr);
    tree_->expandItem(shelf);
    // Bureautique has no text file, which is why it was missing above and gets three rows here:
    // rapport (docx), rapport (odt) and rapport (pdf). Café crème gets four, with notes (txt) in
    // front, so books of the same name do not follow the alphabet of their types.
    const QString stem = shelf == Top("Bureautique") ? "rapport" : "notes";
    QStringList expected;
    for (const char* type : {"txt", "docx", "odt", "pdf"})
      if (stem == "notes" || type != std::string("txt")) expected << stem + " (" + type + ")";
    EXPECT_EQ(Captions(shelf), expected);
  }
  // A title's entities are read as the HTML caption shows them.
  MakeFile(fixture.frenchHtml + "/faq.fr.html", "<title>Questions &amp; r&eacute;ponses</title>");
  // The page was written after the last listing, so the tree has to be built again, and the shelf
  // looked up again, before it can show.
  view_->ShowLibraryTree();
  reference = Top("Référence Debian");
  tree_->expandItem(reference);
  // The new title sorts between Chapitre and Référence, hence index 1. value() gives an empty
  // string when the row is missing, so the check fails instead of aborting the program.
  EXPECT_EQ(Captions(reference).value(1), "Questions & réponses");
  QTreeWidgetItem* typed = Top("Café crème");
  tree_->expandItem(typed);
  // From here typed is the book, not the shelf: row 1 is notes (docx), as row 0 is the text file.
  typed = typed->child(1);
  // The type stands outside the bold part, so the delegate draws it lighter than the name, while
  // the plain caption reads "notes (docx)".
  EXPECT_EQ(typed->data(0, THtmlItemDelegate::kHtmlRole).toString(),
            "<span style=\"font-family:Times; font-size:18px\"><i><i><b>notes</b></i> "
            "(docx)</i></span>");
}

TEST_F(LibraryViewTest, LevelsFillWhenOpenedAndAreForgottenWhenClosed) {
  MakeSampleLibrary();
  Book("English/Old Testament/notes", "no extension: not a book");
  Book("English/Old Testament/page.htm", "<html>foreign page</html>");
  Book("English/Old Testament/own.htm", "<html><meta name=\"filetype\" content=\"vlt\">");
  view_->SetDialogFontSize(9);
  view_->ShowLibraryTree();
  QTreeWidgetItem* old = Top("Old Testament");
  ASSERT_NE(old, nullptr);
  // The shelf has no rows yet. Qt would draw no expand arrow on a childless row, so the indicator
  // is forced on; otherwise the reader could not open the shelf to fill it.
  EXPECT_EQ(old->childCount(), 0);
  EXPECT_EQ(old->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

  tree_->expandItem(old);
  // HTML pages are books whether or not they are in the house format.
  EXPECT_EQ(Captions(old), QStringList({"Prophets", "Exodus", "Genesis", "own", "page"}));
  // Folders come before books: Prophets is first although Exodus and Genesis precede it in the
  // alphabet.
  QTreeWidgetItem* prophets = old->child(0);
  EXPECT_EQ(TLibraryView::ItemKind(prophets), TLibraryItemKind::Folder);
  EXPECT_EQ(TLibraryView::ItemImage(prophets), kImageFolderInactive);
  QTreeWidgetItem* exodus = old->child(1);
  EXPECT_EQ(TLibraryView::ItemKind(exodus), TLibraryItemKind::Book);
  EXPECT_EQ(TLibraryView::ItemImage(exodus), kImageBookInactive);
  EXPECT_EQ(exodus->data(0, THtmlItemDelegate::kHtmlRole).toString(),
            "<span style=\"font-family:Times; font-size:18px\"><i><i><b>Exodus</b></i></i></span>");

  tree_->expandItem(prophets);
  EXPECT_EQ(Captions(prophets), QStringList({"Isaiah"}));
  tree_->collapseItem(old);
  // Closing deletes the rows below, so prophets and exodus must not be used from here on.
  EXPECT_EQ(old->childCount(), 0);
  tree_->expandItem(old);
  EXPECT_EQ(old->childCount(), 5);
  // Prophets was open before its shelf was closed. The new row in its place starts closed, because
  // nothing is remembered from the old one.
  EXPECT_FALSE(old->child(0)->isExpanded());

  // Focusing a shelf fills it without opening it.
  QTreeWidgetItem* nt = Top("New Testament");
  tree_->setCurrentItem(nt);
  EXPECT_EQ(Captions(nt), QStringList({"Acts", "The Gospel of John"}));
  EXPECT_FALSE(nt->isExpanded());
}

TEST_F(LibraryViewTest, ClickingTheSelectedShelfOpensAndClosesIt) {
  MakeSampleLibrary();
  view_->ShowLibraryTree();
  tree_->resize(400, 300);
  // visualItemRect gives an empty rectangle for a row that is not laid out, so the tree needs a
  // size and must be shown before the clicks.
  tree_->show();
  QTreeWidgetItem* nt = Top("New Testament");
  // The shelf is made current first because a click opens or closes only a row that was already
  // selected; the last part of the test checks the other case.
  tree_->setCurrentItem(nt);
  // A point right of the middle lands on the row but away from the arrow and the check box, which
  // have clicks of their own.
  const QPoint middle = tree_->visualItemRect(nt).center() + QPoint(20, 0);
  QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, middle);
  EXPECT_TRUE(nt->isExpanded());
  EXPECT_EQ(nt->childCount(), 2);
  QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, middle);
  EXPECT_FALSE(nt->isExpanded());
  EXPECT_EQ(nt->childCount(), 0);
  // A click that selects an item does not open it.
  QTreeWidgetItem* old = Top("Old Testament");
  // The rectangle is taken only now, after New Testament has closed. While that shelf was open,
  // its two books pushed this row further down.
  QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {},
                    tree_->visualItemRect(old).center() + QPoint(20, 0));
  EXPECT_EQ(tree_->currentItem(), old);
  EXPECT_FALSE(old->isExpanded());
}

TEST_F(LibraryViewTest, CheckingRestylesTheShelfAndStoresTheListEachTime) {
  MakeSampleLibrary();
  view_->ShowLibraryTree();
  QTreeWidgetItem* old = Top("Old Testament");
  QTreeWidgetItem* nt = Top("New Testament");
  // Both levels are opened beforehand so that rows exist which checking the shelf has to restyle.
  tree_->expandItem(old);
  tree_->expandItem(old->child(0));
  const std::string oldPath = Root() + "English/Old Testament";
  const std::string ntPath = Root() + "English/New Testament";

  nt->setCheckState(0, Qt::Checked);
  // The stored list is read back straight after the click, so it must be written at that moment
  // and not when the view closes.
  EXPECT_EQ(ReadRegList(ActiveKey()), TStringArray{ntPath});
  // The second round shows that unchecking leaves nothing behind: the path comes back once, not
  // twice, and is stored again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    old->setCheckState(0, Qt::Checked);
    // Paths stand in the order of checking, not of the tree by rule: New Testament was checked
    // before the loop, so it stays in front.
    EXPECT_EQ(ActiveBookshelves(), TStringArray({ntPath, oldPath}));
    EXPECT_EQ(ReadRegList(ActiveKey()), TStringArray({ntPath, oldPath}));
    EXPECT_EQ(TLibraryView::ItemImage(old), kImageShelfActive);
    EXPECT_EQ(old->foreground(0).color(), QColor(85, 85, 119));
    EXPECT_EQ(TLibraryView::ItemImage(old->child(0)), kImageFolderActive);
    // The change reaches Isaiah, two levels down, not just the rows directly under the shelf.
    EXPECT_EQ(TLibraryView::ItemImage(old->child(0)->child(0)), kImageBookActive);
    EXPECT_EQ(TLibraryView::ItemImage(old->child(1)), kImageBookActive);

    old->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(ActiveBookshelves(), TStringArray{ntPath});
    EXPECT_EQ(ReadRegList(ActiveKey()), TStringArray{ntPath});
    EXPECT_EQ(TLibraryView::ItemImage(old), kImageShelfInactive);
    EXPECT_EQ(TLibraryView::ItemImage(old->child(0)->child(0)), kImageBookInactive);
    EXPECT_EQ(old->child(1)->foreground(0).color(), QColor(170, 170, 170));
  }

  // Children made below an active shelf are active; the list survives a rebuild.
  old->setCheckState(0, Qt::Checked);
  view_->ShowLibraryTree();
  old = Top("Old Testament");
  // The new row takes its check mark from the list of active shelves, as the old row is gone.
  EXPECT_EQ(old->checkState(0), Qt::Checked);
  tree_->expandItem(old);
  // This row was made after its shelf became active, whereas the rows in the loop above existed
  // already and were restyled.
  EXPECT_EQ(TLibraryView::ItemImage(old->child(1)), kImageBookActive);
  // Space on the focused shelf toggles it as the check box does.
  tree_->setCurrentItem(old);
  QTest::keyClick(tree_.get(), Qt::Key_Space);
  EXPECT_EQ(old->checkState(0), Qt::Unchecked);
  EXPECT_EQ(ReadRegList(ActiveKey()), TStringArray{ntPath});
}

TEST_F(LibraryViewTest, DeletingALinkedShelfKeepsItsFolder) {
  MakeSampleLibrary();
  const std::string target = Home() + "elsewhere/Apocrypha";
  MakeFile(target + "/Tobit.txt", "x");
  ASSERT_TRUE(CreateShellLink(target, "", "Apocrypha", CurrentLibrary(), ""));
  view_->ShowLibraryTree();
  Top("Apocrypha")->setCheckState(0, Qt::Checked);
  Top("Old Testament")->setCheckState(0, Qt::Checked);

  // A refusal must change nothing: this shelf is still in the stored list at the end of the test.
  EXPECT_FALSE(view_->DeleteBookshelf(Top("Old Testament")));  // only linked shelves go
  tree_->setCurrentItem(Top("Apocrypha"));
  QTest::keyClick(tree_.get(), Qt::Key_Delete);
  EXPECT_EQ(Top("Apocrypha"), nullptr);
  EXPECT_FALSE(FileExists(CurrentLibrary() + "Apocrypha.lnk"));
  EXPECT_TRUE(FileExists(target + "/Tobit.txt"));
  // The deleted shelf's path leaves the stored list as well, or a folder no longer on the tree
  // would stay active.
  EXPECT_EQ(ReadRegList(ActiveKey()), TStringArray{Root() + "English/Old Testament"});
  // "none" is the default handed in, so getting it back means the entry is gone. Entries are
  // looked up by the shortcut's path in lower case.
  EXPECT_EQ(ReadRegString(std::string(kRegRoot) + "\\QuickLinks",
                          AsciiLower(CurrentLibrary() + "Apocrypha.lnk"), "none"),
            "none");
}

TEST_F(LibraryViewTest, DroppedFoldersBecomeShelvesOnceAndProgramsStart) {
  MakeSampleLibrary();
  // This folder has the same name as a shelf already in the library, so its shortcut would clash
  // with it.
  MakeFile(Home() + "elsewhere/Old Testament/Tobit.txt", "x");
  MakeFile(Home() + "elsewhere/Hymns/Psalter.txt", "x");
  const std::string program = MakeFile(Home() + "elsewhere/books.run", "#!/bin/sh\n");
  const std::string other = MakeFile(Home() + "elsewhere/readme.txt", "x");
  view_->ShowLibraryTree();
  QSignalSpy shown(view_.get(), &TLibraryView::LibraryTreeShown);

  const QString base = QString::fromStdString(Home() + "elsewhere/");
  // Of the five paths, the first clashes and gives a warning, Hymns becomes a shelf, books.run is
  // started, and the text file and the missing path are passed over. The result counts new shelves
  // only, hence 1.
  EXPECT_EQ(view_->DropPaths({base + "Old Testament", base + "Hymns/", base + "books.run",
                              base + "readme.txt", base + "missing"}),
            1);
  EXPECT_EQ(warnings_, QStringList{"A bookshelf folder named \"Old Testament\" already exists."});
  EXPECT_FALSE(FileExists(CurrentLibrary() + "Old Testament.lnk"));
  // The folder was dropped with a slash at its end, yet the link holds it without one.
  EXPECT_EQ(ResolveShellLink(CurrentLibrary() + "Hymns.lnk"), Home() + "elsewhere/Hymns");
  EXPECT_EQ(started_, std::vector<std::string>{program});
  // The tree is rebuilt once for the whole drop, not once per path.
  EXPECT_EQ(shown.count(), 1);
  EXPECT_NE(Top("Hymns"), nullptr);

  // Nothing made, nothing rebuilt.
  EXPECT_EQ(view_->DropPaths({QString::fromStdString(other)}), 0);
  EXPECT_EQ(shown.count(), 1);
}

// Shelves named as readers name them: checked, stored, read back by the next start, and
// named in the settings file as they are named on disk.
TEST_F(LibraryViewTest, ShelvesWithAnyNameAreCheckedStoredAndReadBack) {
  // The last name is Latin-1 and not valid UTF-8. A hex escape in C++ runs on as long as hex
  // digits follow; here the letter t ends it.
  const std::string names[] = {"Référence Debian", "Справочник", "two words #1 100%",
                               "\"quoted\" 'too'", "latin1 \xe9t\xe9"};
  for (const std::string& name : names) Book("French/" + name + "/book.txt");
  // A second library is needed so that the test can switch away from French and back.
  Book("English/Bible/Genesis.txt");
  ASSERT_TRUE(SetLibrary("French"));
  view_->ShowLibraryTree();
  TStringArray expected;
  ASSERT_EQ(tree_->topLevelItemCount(), static_cast<int>(std::size(names)));
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* shelf = tree_->topLevelItem(i);
    shelf->setCheckState(0, Qt::Checked);
    // Paths are collected as the rows are checked, which gives the order the stored list must
    // have, whatever order the tree sorts these names in.
    expected.push_back(TLibraryView::ItemPath(shelf));
  }
  EXPECT_EQ(ReadRegList(ActiveKey()), expected);
  // The raw file is searched, so a name stored as escapes would fail here even if it read back
  // correctly.
  const std::string file = ReadWholeFile(SettingsFilePath());
  EXPECT_NE(file.find("/French/Référence Debian"), std::string::npos);
  EXPECT_NE(file.find("/French/Справочник"), std::string::npos);
  // Away and back: the list comes back from the file, and the same shelves show checked.
  ASSERT_TRUE(SetLibrary("English"));
  // The active list belongs to one library: switching replaces it, so French shelves do not leak
  // into English.
  EXPECT_TRUE(ActiveBookshelves().empty());
  ASSERT_TRUE(SetLibrary("French"));
  EXPECT_EQ(ActiveBookshelves(), expected);
  view_->ShowLibraryTree();
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    EXPECT_EQ(tree_->topLevelItem(i)->checkState(0), Qt::Checked)
        << TLibraryView::ItemPath(tree_->topLevelItem(i));
  // The tree's order is not the array's, so both lists are sorted before the paths are compared
  // byte for byte with the names on disk.
  std::sort(expected.begin(), expected.end());
  TStringArray onDisk;
  for (const std::string& name : names) onDisk.push_back(Root() + "French/" + name);
  std::sort(onDisk.begin(), onDisk.end());
  EXPECT_EQ(expected, onDisk);
}

TEST_F(LibraryViewTest, BadFoldersShowWhatCanBeRead) {
  MakeSampleLibrary();
  // A name that is not UTF-8 keeps its bytes in the item's path.
  const std::string latin1 = Root() + "English/Old Testament/Caf\xE9.txt";
  Book("English/Old Testament/Caf\xE9.txt");
  Book("English/Locked/secret.txt");
  ::chmod((Root() + "English/Locked").c_str(), 0);
  ::symlink((Home() + "nowhere.txt").c_str(), (Root() + "English/Old Testament/ghost.txt").c_str());
  view_->ShowLibraryTree();
  QTreeWidgetItem* old = Top("Old Testament");
  tree_->expandItem(old);
  bool found = false;
  for (int i = 0; i < old->childCount(); ++i) {
    EXPECT_NE(old->child(i)->text(0), "ghost");
    // The path is compared as bytes. Had it passed through a QString as UTF-8, the byte E9 would
    // have been replaced and the book could not be opened.
    if (TLibraryView::ItemPath(old->child(i)) == latin1) {
      found = true;
      // Its name shows as the library's code page reads it.
      EXPECT_EQ(old->child(i)->text(0), QString("Café"));
    }
  }
  // Without this, a book dropped for its odd name would go unnoticed, as the loop would simply
  // find no match.
  EXPECT_TRUE(found);
  if (geteuid() != 0) {  // root reads it all the same
    // With its rights taken away, the folder cannot be searched for books, so it is left off the
    // tree like a folder without any.
    EXPECT_EQ(Top("Locked"), nullptr);
  }
  ::chmod((Root() + "English/Locked").c_str(), 0755);
}

TEST_F(LibraryViewTest, PicturesDifferByKindAndActivity) {
  EnsureApplication();
  const int images[] = {kImageFolderActive,    kImageBookActive,        kImageShelfActive,
                        kImageLinkShelfActive, kImageLinkShelfInactive, kImageFolderInactive,
                        kImageBookInactive,    kImageShelfInactive};
  QList<QImage> seen;
  for (int image : images) {
    const QImage picture = LibraryIcon(image).pixmap(16, 16).toImage();
    ASSERT_FALSE(picture.isNull()) << image;
    // QImage compares by content, so two numbers that draw the same picture fail here even though
    // the numbers differ.
    EXPECT_FALSE(seen.contains(picture)) << image;
    seen << picture;
  }
}

TEST_F(LibraryViewTest, PopupCommandsFollowTheSelectedRow) {
  MakeSampleLibrary();
  MakeFile(Home() + "elsewhere/Apocrypha/Tobit.txt", "x");
  ASSERT_TRUE(
      CreateShellLink(Home() + "elsewhere/Apocrypha", "", "Apocrypha", CurrentLibrary(), ""));
  // The time stamp marks Genesis as a book of the library. Exodus is left without one, and that
  // alone makes the two rows differ in the table below.
  ASSERT_TRUE(SetLibraryTimeStamp(Root() + "English/Old Testament/Genesis.txt"));
  view_->ShowLibraryTree();
  QTreeWidgetItem* old = Top("Old Testament");
  tree_->expandItem(old);
  // This row is outside the tree and carries no library data, as a row made by something other
  // than the view would.
  QTreeWidgetItem resultRow(QStringList{"a result row"});

  // Below Old Testament, row 0 is the folder Prophets, row 1 is Exodus and row 2 is Genesis. What
  // belongs to the library shows its command disabled; a linked shelf and the reader's own book
  // may be opened.
  const struct {
    const char* what;
    const QTreeWidgetItem* item;
    QString caption;
    int image;
    bool enabled, visible;
  } cases[] = {
      {"nothing", nullptr, "", 0, false, false},
      {"shelf", old, "Open this Folder", 27, false, true},
      {"linked shelf", Top("Apocrypha"), "Open this Folder", 27, true, true},
      {"folder", old->child(0), "Open this Folder", 2, false, true},
      {"library book", old->child(2), "Open this Document in an Editor", 7, false, true},
      {"own book", old->child(1), "Open this Document in an Editor", 7, true, true},
      {"other row", &resultRow, "Open Main Library Folder", 13, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TOpenCommand command = OpenCommandFor(c.item);
    EXPECT_EQ(command.visible, c.visible);
    if (!c.visible) continue;
    EXPECT_EQ(command.caption, c.caption);
    EXPECT_EQ(command.image, c.image);
    EXPECT_EQ(command.enabled, c.enabled);
  }

  tree_->setCurrentItem(old);
  // The menu is not opened in this test, so its commands are brought up to date by hand after each
  // change of row.
  view_->UpdatePopupActions();
  EXPECT_FALSE(view_->DeleteBookshelfAction()->isEnabled());
  tree_->setCurrentItem(Top("Apocrypha"));
  view_->UpdatePopupActions();
  EXPECT_EQ(view_->DeleteBookshelfAction()->text(), "Delete this Bookshelf");
  ASSERT_TRUE(view_->DeleteBookshelfAction()->isEnabled());
  view_->DeleteBookshelfAction()->trigger();
  EXPECT_EQ(Top("Apocrypha"), nullptr);
}

// The tree's pop-up menu, opened by a right click or the Menu key, offers what the row
// under it allows; the window's own part (the reports) stays below.
TEST_F(LibraryViewTest, ThePopUpMenuOffersWhatTheSelectedRowAllows) {
  MakeSampleLibrary();
  MakeFile(Home() + "elsewhere/Apocrypha/Tobit.txt", "x");
  ASSERT_TRUE(
      CreateShellLink(Home() + "elsewhere/Apocrypha", "", "Apocrypha", CurrentLibrary(), ""));
  const std::string genesis = Root() + "English/Old Testament/Genesis.txt";
  const std::string exodus = Root() + "English/Old Testament/Exodus.txt";
  ASSERT_TRUE(SetLibraryTimeStamp(genesis));
  view_->ShowLibraryTree();
  QTreeWidgetItem* old = Top("Old Testament");
  tree_->expandItem(old);
  ASSERT_EQ(Captions(old).size(), 3);
  // Made by hand to play the part of search results; given the tree as parent, the rows are
  // appended at the top level and deleted with it.
  auto* resultRow = new QTreeWidgetItem(tree_.get(), QStringList{"a found sentence"});
  // A book found through its converted copy.
  auto* copyRow = new QTreeWidgetItem(tree_.get(), QStringList{"a sentence of a copy"});
  const std::string copy = MakeFile(Home() + "copies/vlt_00007.htm", "x");
  // The number comes from the copy's file name: vlt_00007.htm is number 7, which leads back to
  // Exodus. The menu must open that source and not the copy.
  SetConvertedSourceLookup([exodus](int number) { return number == 7 ? exodus : ""; });
  view_->SetResultDocument([=](const QTreeWidgetItem* row) {
    return row == resultRow ? exodus : row == copyRow ? copy : "";
  });
  std::vector<std::string> opened;
  view_->SetOpener([&opened](const std::string& path) { opened.push_back(path); });
  QMenu* popup = view_->ResultsPopup();
  popup->addSeparator();
  popup->addAction("Save this Search as a Report");
  tree_->resize(400, 400);
  tree_->show();
  tree_->activateWindow();  // F6 is a shortcut of the tree's window
  ASSERT_TRUE(QTest::qWaitForWindowActive(tree_.get()));

  // The visible items, "+" when enabled.
  auto items = [popup] {
    // Disabled commands are kept in the list without the "+", so a comparison tells a greyed
    // command from a hidden one.
    QStringList out;
    for (QAction* a : popup->actions())
      if (a->isVisible())
        out << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? " +" : ""));
    return out;
  };
  const QStringList report{"-", "Save this Search as a Report +"};
  // An empty last field means that F6 must open nothing, because the open command is disabled for
  // that row.
  const struct {
    const char* what;
    QTreeWidgetItem* row;
    QStringList items;
    std::string opens;
  } cases[] = {
      {"linked shelf", Top("Apocrypha"),
       QStringList{"Open this Folder +", "Delete this Bookshelf +"} + report,
       Home() + "elsewhere/Apocrypha"},
      {"shelf of the library", old,
       QStringList{"Open this Folder", "Delete this Bookshelf"} + report, ""},
      {"library book", old->child(2),
       QStringList{"Open this Document in an Editor", "Delete this Bookshelf"} + report, ""},
      {"reader's book", old->child(1),
       QStringList{"Open this Document in an Editor +", "Delete this Bookshelf"} + report, exodus},
      {"result row", resultRow,
       QStringList{"Open this Document in an Editor +", "Delete this Bookshelf"} + report, exodus},
      {"result row of a copy", copyRow,
       QStringList{"Open this Document in an Editor +", "Delete this Bookshelf"} + report, exodus},
  };
  // The table takes row 2 to be the stamped book; this stops the test if the sorting ever puts
  // another book there.
  ASSERT_EQ(old->child(2)->text(0).contains("Genesis"), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tree_->scrollToItem(c.row);
    const QPoint at = tree_->visualItemRect(c.row).center() + QPoint(20, 0);
    QTest::mouseClick(tree_->viewport(), Qt::RightButton, {}, at);
    // The platform follows a right click with this event; the test sends it itself.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, tree_->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree_->viewport(), &click);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(tree_->currentItem(), c.row);
    EXPECT_EQ(items(), c.items);
    // An open menu takes the keyboard for itself, so it has to be hidden before F6 can reach the
    // tree's window.
    popup->hide();
    opened.clear();
    QTest::keyClick(tree_.get(), Qt::Key_F6);
    // F6 must agree with the menu on each row: the same document where the command is enabled,
    // nothing where it is not.
    EXPECT_EQ(opened,
              c.opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opens});
  }
  // The lookup is set for the whole program and not for this view, so it would otherwise stay in
  // force for later tests.
  SetConvertedSourceLookup({});

  // The Menu key opens it at the current row; with nothing selected the open command is gone.
  tree_->setCurrentItem(Top("Apocrypha"));
  const QPoint row = tree_->visualItemRect(Top("Apocrypha")).center();
  // A key press is sent to the tree, which has the focus, while the mouse event above went to the
  // viewport under the pointer.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, row, tree_->mapToGlobal(row));
  QApplication::sendEvent(tree_.get(), &key);
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(items().first(), "Open this Folder +");
  popup->hide();
  tree_->setCurrentItem(nullptr);
  view_->UpdatePopupActions();
  // Deleting stays visible but disabled when no row is current, unlike the open command, which is
  // hidden.
  EXPECT_EQ(items(), QStringList{"Delete this Bookshelf"} + report);
}

// The results view makes every row as tall as the first; the books' larger captions must
// still fit, or they are cut at the bottom.
TEST_F(LibraryViewTest, BookCaptionsFitRowsOfUniformHeight) {
  MakeSampleLibrary();
  // Qt then measures the first row only and gives its height to the rest. That row is a shelf, so
  // the larger caption of a book has to be allowed for there.
  tree_->setUniformRowHeights(true);
  view_->ShowLibraryTree();
  tree_->resize(400, 400);
  tree_->show();
  QTreeWidgetItem* old = Top("Old Testament");
  tree_->expandItem(old);
  QTreeWidgetItem* book = old->child(1);
  ASSERT_EQ(TLibraryView::ItemKind(book), TLibraryItemKind::Book);
  QStyleOptionViewItem option;
  option.initFrom(tree_.get());
  const QModelIndex index = tree_->indexFromItem(book);
  // The delegate is asked what height this book's caption needs by itself, and the row really
  // given to it must be no lower.
  const int needed = tree_->itemDelegate()->sizeHint(option, index).height();
  EXPECT_GE(tree_->visualItemRect(book).height(), needed);
}

TEST_F(LibraryViewTest, ShelvesNamedInCyrillicOrInTheCodePageAreListedReadablyAndOpen) {
  const TFixtureLibrary fixture = MakeFixtureLibrary(Root());
  ASSERT_TRUE(SetLibrary("Russian"));
  view_->ShowLibraryTree();
  ASSERT_EQ(tree_->topLevelItemCount(), 2);
  QTreeWidgetItem* guides = Top("Руководства");
  ASSERT_NE(guides, nullptr);
  // Cyrillic in valid UTF-8 needs no code page: the caption and the path name the same folder.
  EXPECT_EQ(TLibraryView::ItemPath(guides), fixture.russianText);
  tree_->expandItem(guides);
  EXPECT_EQ(Captions(guides), QStringList({"Введение", "Справка"}));

  // A name that is not UTF-8 is read in the library's code page; its path stays the bytes.
  QTreeWidgetItem* archive = Top("Архив");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(TLibraryView::ItemPath(archive), fixture.russianBytes);
  tree_->expandItem(archive);
  ASSERT_EQ(Captions(archive), QStringList({"old"}));
  // The book's path is built on the shelf's untouched bytes, so it still names the file on disk
  // although the caption above it was decoded.
  EXPECT_EQ(TLibraryView::ItemPath(archive->child(0)), fixture.russianBytes + "/old.txt");
}
