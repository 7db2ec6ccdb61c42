/*
 * Checks how the library in use is found, named and changed. The tests lay out folders below the
 * fixture's root, write "Current Library" or the online list to the settings store, and compare
 * the folder that is picked. The long switching test records the window steps in a list and
 * follows the shelves as they move between ActiveBookshelves() and the store. Its parts build on
 * one another, so their order matters.
 */
#include "veltra/library/library_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "library_fixture.h"
#include "veltra/localization/translations.h"
#include "veltra/settings/settings_store.h"

namespace {

class LibraryPathsTest : public TLibraryFixture {};

}  // namespace

TEST_F(LibraryPathsTest, AnEmptyRootMakesAndSelectsEnglish) {
  // Nothing is stored and no library folder exists, so the request for the previous library ends
  // in a newly made English one.
  EXPECT_TRUE(SetLibrary("[previous]"));
  EXPECT_EQ(CurrentLibrary(), Root() + "English/");
  EXPECT_TRUE(FolderExists(Root() + "English"));
  EXPECT_EQ(CurrentLibraryName(), "English");
}

TEST_F(LibraryPathsTest, TheDefaultIsTheFirstLibraryInListingOrder) {
  // The case of the names does not count: by plain bytes "Farsi" would come before "deutsch".
  ASSERT_TRUE(MakeFolders(Root() + "Farsi") && MakeFolders(Root() + "deutsch"));
  EXPECT_EQ(DefaultLibraryFolder(), Root() + "deutsch/");
  // With other libraries present, English is not made.
  EXPECT_FALSE(FolderExists(Root() + "English"));
}

TEST_F(LibraryPathsTest, ALibraryRootThatIsAFileReadsAsAnEmptyLibrary) {
  // Root() is this same path with a slash at the end, so no folder can be made below it.
  MakeFile(Home() + "Library", "not a folder");
  SetLibrary("[previous]");
  EXPECT_EQ(CurrentLibrary(), Root() + "English/");
  EXPECT_EQ(CurrentLibraryName(), "English");
  EXPECT_FALSE(LanguageMenuWanted());
}

TEST_F(LibraryPathsTest, LanguageFoldersAndInsideTheLibrary) {
  // "Library2" shares its first letters with the root, which a plain prefix comparison without the
  // slash would take for the inside.
  ASSERT_TRUE(MakeFolders(Root() + "English/Bible/Old") && MakeFolders(Home() + "Library2/x"));
  struct TCase {
    std::string path;
    bool language, inside;
  } cases[] = {
      {Root() + "English", true, true},
      {Root() + "English///", true, true},
      {Root() + "Missing/", true, false},  // a name check: the folder need not exist
      {Root() + "English/Bible", false, true},
      {Root() + "English/Bible/Old/", false, true},
      {Home() + "Library2/x", false, false},  // a sibling that begins with the root's name
      {Home() + "English", false, false},
      {"English", false, false},
      {"", false, false},
  };
  // A language folder lies directly below the root, whatever slashes follow its name. English
  // itself counts as inside the library; so do the folders under it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsLanguageFolder(c.path), c.language);
    EXPECT_EQ(IsInsideLibrary(c.path), c.inside);
  }
}

// "The Silent Garden" sorts as "silent garden", before "Silent Hills", and "A  Zebra" goes last in
// spite of its two spaces. "Anchor" and "Theatre" keep their first letters because no whole
// article stands there, and "a" alone is kept as well.
TEST_F(LibraryPathsTest, BookOrderDropsLeadingArticles) {
  TStringArray books = {
      "/l/The Silent Garden.txt", "/l/Silent Hills.txt", "/l/Tower.txt",   "/l/an Owl.txt",
      "/l/A  Zebra.txt",          "/l/Anchor.txt",       "/l/Theatre.txt", "/l/a.txt"};
  SortInBookOrder(books);
  const TStringArray expected = {"/l/a.txt",
                                 "/l/Anchor.txt",
                                 "/l/an Owl.txt",
                                 "/l/The Silent Garden.txt",
                                 "/l/Silent Hills.txt",
                                 "/l/Theatre.txt",
                                 "/l/Tower.txt",
                                 "/l/A  Zebra.txt"};
  EXPECT_EQ(books, expected);
  // Several articles in a row are dropped, the closing slash is ignored and the key is in lower
  // case.
  EXPECT_EQ(BookOrderKey("/x/A The Thing/"), "thing");
}

TEST_F(LibraryPathsTest, ChoosingALibraryByNamePathOrPrevious) {
  ASSERT_TRUE(MakeFolders(Root() + "Deutsch") && MakeFolders(Root() + "English") &&
              MakeFolders(Root() + "Farsi") && MakeFolders(Home() + "Other"));
  // Farsi is stored so that the previous library differs from the default, Deutsch, and the two
  // outcomes can be told apart.
  WriteRegString(kRegRoot, "Current Library", Root() + "Farsi/");
  // A name, a path with extra slashes and "[previous]" with spaces or capitals are all understood.
  // "Other" does exist, but outside the root, so neither way of naming it is accepted. An empty
  // name means the default, not the previous library.
  struct TCase {
    std::string name, folder;
  } cases[] = {
      {"Deutsch", Root() + "Deutsch/"},
      {Root() + "English//", Root() + "English/"},
      {" [Previous] ", Root() + "Farsi/"},
      {"Klingon", Root() + "Deutsch/"},  // unknown: the default, the first in listing order
      {"../Other", Root() + "Deutsch/"},
      {Home() + "Other", Root() + "Deutsch/"},
      {"", Root() + "Deutsch/"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ChooseLibraryFolder(c.name), c.folder) << c.name;
  // A stored library whose folder has been removed falls back as well.
  WriteRegString(kRegRoot, "Current Library", Root() + "Gone/");
  EXPECT_EQ(ChooseLibraryFolder("[previous]"), Root() + "Deutsch/");
}

TEST_F(LibraryPathsTest, SwitchingRunsTheWindowStepsAndKeepsEachLibrarysShelves) {
  ASSERT_TRUE(MakeFolders(Root() + "English/Bible") && MakeFolders(Root() + "German/Bibel"));
  // The German word list ends in a space, which must still be there when the profile is read.
  MakeFile(Root() + "German/language.ini", "[Language]\nCommonWords=der die das \n");
  Translations().LoadTranslations("strings");
  std::vector<std::string> calls;
  TLibrarySwitchSteps steps;
  // The steps keep references to the local list calls; the fixture's TearDown replaces them with
  // empty ones before another test runs.
  steps.applyLanguage = [&](const std::string& n) { calls.push_back("language " + n); };
  steps.loadSearchHistory = [&](const std::string& n) { calls.push_back("history " + n); };
  steps.updateSearchButton = [&] { calls.push_back("button"); };
  steps.stopSearch = [&] { calls.push_back("stop"); };
  steps.forgetFileSet = [&] { calls.push_back("files"); };
  steps.clearResults = [&] { calls.push_back("clear"); };
  steps.showLanguageMenu = [&](bool v) { calls.push_back(v ? "menu shown" : "menu hidden"); };
  steps.showLibraryTree = [&] { calls.push_back("tree"); };
  SetLibrarySwitchSteps(steps);

  ASSERT_TRUE(SetLibrary("English"));
  // The order is part of the check. The menu is shown because two libraries exist.
  const std::vector<std::string> expected = {"language English",
                                             "history English",
                                             "button",
                                             "stop",
                                             "files",
                                             "clear",
                                             "menu shown",
                                             "tree"};
  EXPECT_EQ(calls, expected);
  // ActiveBookshelves() gives access to the live list itself, so a test can set the shelves
  // without a tree.
  ActiveBookshelves() = {Root() + "English/Bible"};

  calls.clear();
  // The path differs in case and ends in a slash, yet it is recognised as the library in use.
  EXPECT_FALSE(SetLibrary(Root() + "english/"));  // the library in use: nothing runs
  EXPECT_TRUE(calls.empty());

  // Leaving English stores its shelves under its own key before the list is replaced by German's,
  // which is empty.
  ASSERT_TRUE(SetLibrary("German"));
  EXPECT_EQ(CurrentLibraryName(), "German");
  EXPECT_EQ(CurrentLanguageProfile().CommonWords, "der die das ");
  EXPECT_EQ(Translations().CurrentLanguageName(), "German");
  EXPECT_TRUE(ActiveBookshelves().empty());
  // The library left keeps its shelves in the store.
  EXPECT_EQ(ReadRegList(ActiveBookshelvesKey("English")), TStringArray{Root() + "English/Bible"});
  ActiveBookshelves() = {Root() + "German/Bibel"};

  // A restart: the window stored "Current Library" when it closed; the first show asks for
  // the previous library, which comes back with its shelves.
  WriteRegString(kRegRoot, "Current Library", Root() + "English/");
  // The German shelves set just above are given up here, and the English ones come back from the
  // store.
  ASSERT_TRUE(SetLibrary("[previous]"));
  EXPECT_EQ(CurrentLibrary(), Root() + "English/");
  EXPECT_EQ(ActiveBookshelves(), TStringArray{Root() + "English/Bible"});
  // "[previous]" does not store the library being left ...
  EXPECT_EQ(CountRegValues(ActiveBookshelvesKey("German")), 0);
  // ... any other switch does.
  ASSERT_TRUE(SetLibrary("German"));
  ASSERT_TRUE(SetLibrary("English"));
  EXPECT_EQ(ReadRegList(ActiveBookshelvesKey("English")), TStringArray{Root() + "English/Bible"});

  // Another window of the same process installs its steps: its first show gets the library
  // in use shown (captions, tree), though the library did not change.
  std::vector<std::string> second;
  // Most steps are left unset and must be skipped without harm; the two that are set record their
  // calls.
  TLibrarySwitchSteps others;
  others.applyLanguage = [&](const std::string& n) { second.push_back("language " + n); };
  others.showLibraryTree = [&] { second.push_back("tree"); };
  SetLibrarySwitchSteps(others);
  WriteRegString(kRegRoot, "Current Library", Root() + "English/");
  ASSERT_TRUE(SetLibrary("[previous]"));
  EXPECT_EQ(second, (std::vector<std::string>{"language English", "tree"}));
  // The new window has had its first show, so asking for the same library again does nothing.
  EXPECT_FALSE(SetLibrary("English"));
}

TEST_F(LibraryPathsTest, TheLanguageMenuIsWantedForTwoLibrariesOrAnOnlineOne) {
  ASSERT_TRUE(MakeFolders(Root() + "English"));
  EXPECT_FALSE(LanguageMenuWanted());
  // An online library is enough beside the single installed one.
  WriteRegList(std::string(kRegRoot) + "\\Available Libraries", {"name=French;age=3;code=;"});
  EXPECT_TRUE(LanguageMenuWanted());
  // The list is emptied so that the second folder alone has to bring the menu back.
  WriteRegList(std::string(kRegRoot) + "\\Available Libraries", {});
  ASSERT_TRUE(MakeFolders(Root() + "Farsi"));
  EXPECT_TRUE(LanguageMenuWanted());
}
