/*
 * Checks the menu from which the reader picks a library. The first tests call the plain functions
 * behind it with fixed values: the order of the libraries, the choice of online ones and the way
 * from a caption back to a name. The others make library folders and settings, emit aboutToShow to
 * have the menu filled as if it were opened, and then read its actions. A chosen item is reported
 * by a signal after a pause, so those tests have to wait for it.
 */
#include "veltra/library/language_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include "common/files.h"
#include "library_fixture.h"
#include "veltra/settings/settings_store.h"

namespace {

class LanguageMenuTest : public TLibraryFixture {
 protected:
  void SetUp() override {
    TLibraryFixture::SetUp();
    // Widgets need a QApplication, so it must exist before a test makes its TLanguageMenu.
    EnsureApplication();
  }

  // The library items: everything above the first separator.
  static QStringList LibraryItems(QMenu* menu, QStringList* checked = nullptr) {
    QStringList items;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) break;
      items << a->text();
      // The texts are taken as captions, in which a real ampersand is still doubled.
      if (checked && a->isChecked()) *checked << a->text();
    }
    return items;
  }
};

}  // namespace

// English is found whatever its case and moved to the front; the rest run from last to first, so
// French, German, Russian become German, French behind it when Russian leads the reversed order
// only if it is not given first.
TEST(LanguageMenuOrder, EnglishFirstThenTheOthersInReverse) {
  const struct {
    TStringArray folders, menu;
  } cases[] = {
      {{"Deutsch", "English", "Farsi"}, {"English", "Farsi", "Deutsch"}},
      {{"english", "French", "German", "Russian"}, {"english", "German", "French", "Russian"}},
      {{"French", "German"}, {"German", "French"}},
      {{"English"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryMenuOrder(c.folders), c.menu);
}

TEST(LanguageMenuOrder, OnlineLibrariesAreThoseNotInstalledAndWithoutCode) {
  // German drops out as installed, Latin because it has a code, and the next two for want of a
  // name. Dutch has no code field at all, which counts the same as an empty one.
  const TStringArray records = {"name=French;age=4;code=;",
                                "name=German;age=2;code=;",
                                "name=Latin;age=1;code=X7;",
                                "name=;age=1;code=;",
                                "age=1;code=;",
                                "name=Dutch;age=9;"};
  EXPECT_EQ(AdditionalLibraries(records, {"English", "German"}), TStringArray({"French", "Dutch"}));
}

TEST(LanguageMenuOrder, CaptionsGiveBackTheirNames) {
  EXPECT_EQ(LibraryNameFromCaption(" Tom && Jerry "), "Tom & Jerry");
  EXPECT_EQ(LibraryNameFromCaption("&Deutsch"), "Deutsch");
  // The first two ampersands make one real one and the third is dropped as a shortcut mark.
  EXPECT_EQ(LibraryNameFromCaption("a&&&b"), "a&b");
}

TEST_F(LanguageMenuTest, OpeningTheMenuListsTheLibraries) {
  // The last name covers two rules at once: the caption loses ".v2" and doubles the ampersand.
  for (const char* name : {"Deutsch", "English", "Farsi", "Tom & Jerry.v2"})
    ASSERT_TRUE(MakeFolders(Root() + name));
  ASSERT_TRUE(SetLibrary("Farsi"));
  TLanguageMenu menu;
  menu.SetEnglishOnly(true);
  // Emitting the signal fills the menu without a window having to open.
  emit menu.Menu()->aboutToShow();
  QStringList checked;
  EXPECT_EQ(LibraryItems(menu.Menu(), &checked),
            QStringList({"English", "Farsi", "Tom && Jerry", "Deutsch"}));
  EXPECT_EQ(checked, QStringList{"Farsi"});
  EXPECT_TRUE(menu.EnglishOnlyAction()->isVisible());
  EXPECT_TRUE(menu.EnglishOnlyAction()->isChecked());
  EXPECT_FALSE(menu.AdditionalMenu()->isEnabled());
  EXPECT_EQ(menu.AdditionalMenu()->title(), "No Additional Libraries");

  // Opening again replaces the items; online libraries fill the sub-menu.
  WriteRegList(std::string(kRegRoot) + "\\Available Libraries",
               {"name=French;age=4;code=;", "name=Farsi;age=2;code=;"});
  ASSERT_TRUE(SetLibrary("English"));
  emit menu.Menu()->aboutToShow();
  // Still four items: the old ones were replaced, not added to.
  EXPECT_EQ(LibraryItems(menu.Menu()).size(), 4);
  // The English-only item was visible while Farsi was in use and goes when English is.
  EXPECT_FALSE(menu.EnglishOnlyAction()->isVisible());
  // Farsi is on the online list too but has a folder here, so French alone is offered.
  ASSERT_EQ(menu.AdditionalMenu()->actions().size(), 1);
  EXPECT_EQ(menu.AdditionalMenu()->actions()[0]->text(), "French");
  EXPECT_TRUE(menu.AdditionalMenu()->isEnabled());
  EXPECT_EQ(menu.AdditionalMenu()->title(), "Additional Libraries Available");
}

TEST_F(LanguageMenuTest, ChoosingALibrarySignalsItsName) {
  for (const char* name : {"English", "Tom & Jerry"}) ASSERT_TRUE(MakeFolders(Root() + name));
  WriteRegList(std::string(kRegRoot) + "\\Available Libraries", {"name=French;age=4;code=;"});
  ASSERT_TRUE(SetLibrary("English"));
  TLanguageMenu menu;
  emit menu.Menu()->aboutToShow();
  // The spies must be in place before the items are triggered, or they would miss the signals.
  QSignalSpy chosen(&menu, &TLanguageMenu::LibraryChosen);
  QSignalSpy online(&menu, &TLanguageMenu::OnlineLibraryChosen);
  // English comes first, so index 1 is "Tom & Jerry".
  menu.Menu()->actions()[1]->trigger();
  EXPECT_EQ(chosen.count(), 0);  // only after the pause
  // wait() runs the event loop, which the delayed signal needs, for at most 2000 ms.
  ASSERT_TRUE(chosen.wait(2000));
  // The signal carries the library's name, not the caption "Tom && Jerry".
  EXPECT_EQ(chosen.at(0).at(0).toString(), "Tom & Jerry");
  menu.AdditionalMenu()->actions()[0]->trigger();
  ASSERT_TRUE(online.wait(2000));
  EXPECT_EQ(online.at(0).at(0).toString(), "French");
  // Choosing an online library must not also report an installed one.
  EXPECT_EQ(chosen.count(), 1);
}

TEST_F(LanguageMenuTest, TheMenuShowsOnlyWhenThereIsAChoice) {
  ASSERT_TRUE(MakeFolders(Root() + "English"));
  TLanguageMenu menu;
  // One library and no online list leave nothing to choose, so the entry stays hidden until Farsi
  // is added.
  menu.UpdateVisibility();
  EXPECT_FALSE(menu.Menu()->menuAction()->isVisible());
  ASSERT_TRUE(MakeFolders(Root() + "Farsi"));
  menu.UpdateVisibility();
  EXPECT_TRUE(menu.Menu()->menuAction()->isVisible());
}
