#pragma once
// The library layout: the library root below the program folder, one library folder per
// language in it, the library in use and its active (checked) bookshelves.
// Folder paths are UTF-8 and end in one "/"; bookshelf paths are kept without it.
#include <functional>
#include <string>
#include <string_view>

#include "common/arrays.h"
#include "veltra/engine/language_profile.h"

// The program folder's "Library/".
std::string LibraryRoot();
// The first library folder of the root in listing order, else the root's "English/";
// created when missing.
std::string DefaultLibraryFolder();
// The path's parent is the library root (ignoring case and trailing "/").
bool IsLanguageFolder(const std::string& path);
// An existing folder whose path begins with the library root (ignoring case).
bool IsInsideLibrary(const std::string& path);
// The library folders of the root, in listing order.
TStringArray LibraryFolders();

// Sorts paths by their last name, lower-cased, with one leading "a ", "an " and "the "
// dropped (each tried once, in that order), so "The Silent Garden" sits by "Silent Hills".
void SortInBookOrder(TStringArray& paths);
std::string BookOrderKey(std::string_view path);

// The library in use, with one trailing "/". A value that is not a library folder (never
// chosen, or its folder gone from the root) makes SetLibrary("") run first.
std::string CurrentLibrary();
// The last name of the current library when its folder exists, else "English". It names
// the library's keys in the settings store.
std::string CurrentLibraryName();
// The language profile of the current library (the engine's word lists).
const TLanguageProfile& CurrentLanguageProfile();

// The checked bookshelves of the current library, in the order they were checked.
TStringArray& ActiveBookshelves();
std::string ActiveBookshelvesKey(std::string_view libraryName);
// Writes the list under the current library's name.
void WriteActiveBookshelves();

// The steps of a library switch that belong to the window; any may be left empty.
struct TLibrarySwitchSteps {
  // The library's character set for the viewer, status bar, tree and search box; the
  // translation table has selected the library's language: apply the captions.
  std::function<void(const std::string& libraryName)> applyLanguage;
  std::function<void(const std::string& libraryName)> loadSearchHistory;
  std::function<void()> updateSearchButton;
  std::function<void()> stopSearch;
  // Forget the cached list of files to search, so the next search lists them again.
  std::function<void()> forgetFileSet;
  std::function<void()> clearResults;
  std::function<void(bool visible)> showLanguageMenu;
  std::function<void()> showLibraryTree;
};
// The window installs its steps once; library switches made anywhere run them.
void SetLibrarySwitchSteps(TLibrarySwitchSteps steps);

// The library folder that name chooses: a library folder path, a library folder name, or
// "[previous]" (the stored "Current Library"); anything else gives the default library.
std::string ChooseLibraryFolder(const std::string& name);
// Makes the chosen library current: stores the active bookshelves of the library being left
// (unless name is "[previous]"), then, when the library changes, selects its language
// profile and translations, loads its bookshelves and runs the window's steps (also for an
// unchanged library when the steps were installed since the last switch). True when the
// steps ran.
bool SetLibrary(const std::string& name);
// Whether the "Language" menu has anything to offer: 2 library folders or more, or a
// record of a library available online.
bool LanguageMenuWanted();
