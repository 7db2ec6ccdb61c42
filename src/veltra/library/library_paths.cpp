/*
 * Keeps track of the current library and carries out the switch to another. One process-wide state
 * holds the folder, its language profile, the checked bookshelves and the steps a window has
 * installed. SetLibrary saves the old bookshelves, lets ChooseLibraryFolder turn a name into a
 * folder, loads what belongs to it and then runs the steps. The path tests and the book sorting
 * beside it do not touch that state.
 */
#include "veltra/library/library_paths.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <numeric>

#include "common/files.h"
#include "common/program_folder.h"
#include "veltra/localization/translations.h"
#include "veltra/settings/settings_store.h"

namespace {

struct TLibraryState {
  std::string current;
  TStringArray active;
  TLanguageProfile profile = TLanguageProfile::English();
  TLibrarySwitchSteps steps;
  // The installed steps have shown the current library; a window installing its steps
  // anew (another window of the process) has not, and is shown it even when unchanged.
  bool shown = false;
};

TLibraryState& State() {
  static TLibraryState state;
  return state;
}

// A lone "/" is kept, so the file system root does not become an empty path.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool SamePath(const std::string& a, const std::string& b) {
  return EqualIgnoringCase(WithoutTrailingSlashes(a), WithoutTrailingSlashes(b));
}

bool StartsWithWord(std::string_view s, std::string_view word) {
  // The words carry their blank, so "an " does not match "answers"; the strict comparison leaves
  // at least one character after the word.
  return s.size() > word.size() && s.substr(0, word.size()) == word;
}

template <typename F>
void Run(const F& step) {
  if (step) step();
}

}  // namespace

std::string LibraryRoot() {
  return ProgramFolder() + "Library/";
}

// Takes the first folder in listing order, or "English", which is created if the root has no
// folders.
std::string DefaultLibraryFolder() {
  const TStringArray folders = SubFolders(LibraryRoot());
  const std::string folder =
      folders.empty() ? LibraryRoot() + "English/" : WithTrailingSlash(folders.front());
  MakeFolders(folder);
  return folder;
}

// Judges the path's text alone: only a direct child of the root passes, so "English" does and
// "English/Poems" does not. Whether the folder exists has to be checked separately.
bool IsLanguageFolder(const std::string& path) {
  const std::string p = WithoutTrailingSlashes(path);
  if (p.empty() || p == "/") return false;
  return SamePath(FolderOf(p), LibraryRoot());
}

// Wider than IsLanguageFolder: the root and folders at any depth count, but they must exist.
bool IsInsideLibrary(const std::string& path) {
  if (!FolderExists(path)) return false;
  const std::string root = WithoutTrailingSlashes(LibraryRoot());
  const std::string p = WithoutTrailingSlashes(path);
  // The root itself, or a path that continues below it (not a sibling "Library2").
  return p.size() >= root.size() && EqualIgnoringCase(p.substr(0, root.size()), root) &&
         (p.size() == root.size() || p[root.size()] == '/');
}

TStringArray LibraryFolders() {
  return SubFolders(LibraryRoot());
}

std::string BookOrderKey(std::string_view path) {
  std::string key = AsciiLower(FileNameOf(WithoutTrailingSlashes(std::string(path))));
  key = TrimBlanks(key);
  // Each article is tried once, in this order. "The A Team" loses "the " and keeps "a team",
  // because "a " has already been tried.
  for (std::string_view word : {"a ", "an ", "the "})
    if (StartsWithWord(key, word)) key = TrimBlanks(std::string_view(key).substr(word.size()));
  return key;
}

void SortInBookOrder(TStringArray& paths) {
  if (paths.size() < 2) return;
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(false);
  std::vector<QCollatorSortKey> keys;
  keys.reserve(paths.size());
  // Keys are computed once per path and sorted through indices, so keys[i] keeps belonging to
  // paths[i]. Equal keys stay in their incoming order.
  for (const std::string& p : paths)
    keys.push_back(collator.sortKey(QString::fromStdString(BookOrderKey(p))));
  std::vector<size_t> order(paths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a].compare(keys[b]) < 0; });
  TStringArray sorted;
  sorted.reserve(paths.size());
  for (size_t i : order) sorted.push_back(std::move(paths[i]));
  paths = std::move(sorted);
}

// Can trigger a whole library switch, steps included, when no valid library is set;
// CurrentLibraryName never does.
std::string CurrentLibrary() {
  if (!IsLanguageFolder(State().current)) SetLibrary("");
  return State().current;
}

std::string CurrentLibraryName() {
  const std::string folder = WithoutTrailingSlashes(State().current);
  if (folder.empty() || !FolderExists(folder)) return "English";
  return FileNameOf(folder);
}

const TLanguageProfile& CurrentLanguageProfile() {
  return State().profile;
}

// Callers edit the list in place; changes are stored by WriteActiveBookshelves, which SetLibrary
// calls before most switches.
TStringArray& ActiveBookshelves() {
  return State().active;
}

std::string ActiveBookshelvesKey(std::string_view libraryName) {
  return std::string(kRegRoot) + "\\ActiveBookshelves\\" + std::string(libraryName);
}

// The key comes from the current library, so this must run before current changes, or the list
// would be stored under the wrong name.
void WriteActiveBookshelves() {
  WriteRegList(ActiveBookshelvesKey(CurrentLibraryName()), State().active);
}

void SetLibrarySwitchSteps(TLibrarySwitchSteps steps) {
  State().steps = std::move(steps);
  // Makes the next SetLibrary run the new steps even if the library stays the same.
  State().shown = false;
}

std::string ChooseLibraryFolder(const std::string& name) {
  // Tried in turn: a path directly below the root, "[previous]" for the stored library, then a
  // folder name such as "Dutch". An empty name matches none and ends at the default.
  const std::string n = WithoutTrailingSlashes(name);
  std::string choice;
  if (IsLanguageFolder(n)) {
    choice = n;
  } else if (EqualIgnoringCase(TrimBlanks(n), "[previous]")) {
    choice = ReadRegString(kRegRoot, "Current Library", "");
  } else if (!n.empty() && FolderExists(LibraryRoot() + n)) {
    choice = LibraryRoot() + n;
  }
  // A stored library whose folder has gone counts as foreign, as does any other path.
  if (!IsLanguageFolder(choice) || !FolderExists(choice)) choice = DefaultLibraryFolder();
  return WithTrailingSlash(WithoutTrailingSlashes(choice));
}

bool SetLibrary(const std::string& name) {
  TLibraryState& s = State();
  // Nothing to store before the first library is chosen: an empty list written then would
  // wipe the checked bookshelves of "English".
  if (name != "[previous]" && !s.current.empty()) WriteActiveBookshelves();
  const std::string folder = ChooseLibraryFolder(name);
  // Nothing is reloaded here, though the bookshelves may have been stored above.
  if (s.shown && !s.current.empty() && SamePath(folder, s.current)) return false;
  // Must be set before CurrentLibraryName, which reads it and names the profile, translations and
  // bookshelves loaded below.
  s.current = folder;
  s.shown = true;
  const std::string libraryName = CurrentLibraryName();
  // Profile and translations are in place before applyLanguage runs, so the step finds the new
  // language.
  s.profile = LoadLanguageProfile(libraryName, LanguageProfilePath(folder));
  Translations().SelectLanguage(libraryName);
  if (s.steps.applyLanguage) s.steps.applyLanguage(libraryName);
  s.active = ReadRegList(ActiveBookshelvesKey(libraryName));
  // An index missing from the stored list reads as an empty item; it checks nothing.
  std::erase_if(s.active, [](const std::string& p) { return p.empty(); });
  if (s.steps.loadSearchHistory) s.steps.loadSearchHistory(libraryName);
  Run(s.steps.updateSearchButton);
  Run(s.steps.stopSearch);
  Run(s.steps.forgetFileSet);
  Run(s.steps.clearResults);
  if (s.steps.showLanguageMenu) s.steps.showLanguageMenu(LanguageMenuWanted());
  Run(s.steps.showLibraryTree);
  return true;
}

// One library is enough if at least one online record exists, even a record that
// AdditionalLibraries would leave out.
bool LanguageMenuWanted() {
  return LibraryFolders().size() >= 2 ||
         CountRegValues(std::string(kRegRoot) + "\\Available Libraries") > 0;
}
