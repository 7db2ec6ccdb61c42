#pragma once
// Which files a search covers: folders and their sub-folders, the folder filters written in
// parentheses in the query, and the search mask.
#include <functional>
#include <string>
#include <string_view>

#include "common/arrays.h"
#include "common/code_pages.h"

// The built-in document types, always searched.
inline constexpr std::string_view kBuiltInTypes = ".txt .vlt .vlt1 .vlt2 .vlt3 .htm .html";

// The search mask from the user's types: lower-cased, built-in types removed, the user's
// types first (each new one in front), then the built-in types.
std::string SetSearchMask(std::string_view text);
// The user's part of a mask, in the order the user typed it.
std::string UserFileTypes(std::string_view mask);

// The query as the engine gets it: accents folded when the library's name says English.
std::string QueryForLibrary(std::string_view query, std::string_view libraryName);

// The folder names written in parentheses in a query, lower-cased with the letters of the
// library's code page: "(a, b) (c)" gives a, b, c; an empty name ("(a,)") is left out. The
// query is the search box text in the paths' encoding (UTF-8), before any accent folding.
TStringArray FolderFilters(std::string_view query, const TCaseTable& letters = WesternCaseTable());

// Receives the files that need a converted copy (.doc, .rtf and foreign HTML) and returns
// what to search in their place. The list is handed over, so that a library of a million
// books is not held twice.
using TPrepareConvertedCopies = std::function<TStringArray(TStringArray files)>;

struct TFileSetRequest {
  TStringArray folders;  // the chosen folders; their sub-folders are added
  // For the folder filters: the search box text as typed, in the paths' encoding (UTF-8).
  std::string query;
  const TCaseTable* letters = &WesternCaseTable();  // the library's, for the filters' case
  std::string searchMask;                           // as made by SetSearchMask
  bool convertTexts = false;
  // Asked before each folder and each conversion check; true stops the building.
  std::function<bool()> closing;
  // Unset: the files are handed back as they are.
  TPrepareConvertedCopies prepareConvertedCopies;
  // When set, told of each folder that cannot be listed (with errno), which is passed over;
  // unset, such a folder simply gives no files.
  std::function<void(const std::string& folder, int error)> unreadableFolder;
  // Receives the files searched as they are and returns them with UTF-8 texts replaced by
  // their copies in the library code page; asked whatever convertTexts says.
  TPrepareConvertedCopies prepareTextCopies;
  // When set, gives the document a converted copy stands for (empty for any other file), so
  // that a copy is searched, and listed, in its source's place.
  std::function<std::string(const std::string& path)> sourceOf;
  // Threads that list folders ahead of WalkFileSet; below 0, as many as the cores call for.
  int listingThreads = -1;
};

// The files to search, sorted by full path ignoring case (a converted copy by its source's,
// when sourceOf is given), without duplicates.
TStringArray BuildFileSet(const TFileSetRequest& request);

// The files BuildFileSet gives for a request without conversions (convertTexts off, no
// prepare hooks), handed to add one at a time, in the same order, as the folders are walked:
// the walk holds the names of one folder a level, never the whole set. A folder reached
// through links under several names is walked under the first of them in that order. add
// returning false, or closing, ends the walk.
void WalkFileSet(const TFileSetRequest& request, const std::function<bool(std::string file)>& add);
