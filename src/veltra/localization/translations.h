#pragma once
// The translation table: every text the program shows is written in English and passes
// through Translate() at the point of display. The English text is the key.
//
// The table is the embedded XML document "STRINGS": <language name=".." codePage=".."/>
// declarations, then <string id=".."> entries with one child per language whose content is
// the text in that language's code page. The first declared language is English.
//
// Texts handed in (keys, library names) are UTF-8, the system code page here; the
// English texts of the table are plain ASCII, so both meet on the same bytes.
//
// Beyond that, an entry may carry forms of its text for one language, as elements that
// readers of the plain table pass over (their names are no language's):
//   <plural language="Russian">...</plural>  the text of a count template with its
//       {x:one|few|many} choices (plural_forms.h), used by TranslateCounts;
//   <label language="French">française</label>  on a language name: the word that takes
//       "[name]" in the library label ("Bibliothèque française");
//   <proper language="German">[name]-Bibliothek</proper>  on "[name] Library": the label
//       of a library (or the product) whose name is no language.
#include <QImage>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "veltra/localization/plural_forms.h"

// A sorted list of strings. With the case-sensitive flag on (the default) search and sort
// compare case-sensitively, else ignoring case (ASCII letters folded, then bytes).
// Each string carries an integer (the translation index keeps entry numbers there).
class TCaseSensitiveStringList {
 public:
  enum class TDuplicates { Error, Ignore, Accept };

  // Adding a duplicate with TDuplicates::Error throws std::invalid_argument.
  explicit TCaseSensitiveStringList(TDuplicates duplicates = TDuplicates::Error);

  bool CaseSensitive() const { return caseSensitive_; }
  // Re-sorts the list under the new comparison.
  void SetCaseSensitive(bool on);
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

  // Inserts in sorted place; returns the index of the new item, or of the existing one
  // when a duplicate is ignored.
  int Add(std::string_view text, int object = 0);
  // Binary search under the current comparison: true and the index when found, else
  // false and the index where the text would go.
  bool Find(std::string_view text, int& index) const;
  // The same under a given comparison. The case-sensitive order refines the one that
  // ignores case, so a list sorted case-sensitively can be searched either way.
  bool Find(std::string_view text, int& index, bool caseSensitive) const;
  int IndexOf(std::string_view text) const;  // -1 when missing

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const { return items_.at(index).text; }
  int Objects(int index) const { return items_.at(index).object; }
  void Clear() { items_.clear(); }

 private:
  struct TItem {
    std::string text;
    int object = 0;
  };
  static int Compare(std::string_view a, std::string_view b, bool caseSensitive);
  void Sort();

  std::vector<TItem> items_;
  bool caseSensitive_ = true;
  TDuplicates duplicates_;
};

// One declared language: its name, the code page of its texts, one text per entry.
struct TlxTranslation {
  std::string name;
  int codePage = 0;
  std::vector<QString> texts;
  // One slot per entry, like texts; empty where the entry has no such form.
  std::vector<QString> plurals, labels, propers;
};

class TlxTranslations {
 public:
  TlxTranslations();

  // Reads the embedded resource of that name (names ignore case; the window uses "strings")
  // and replaces the table. False when the resource is missing; a resource that does not
  // decompress or parse leaves an empty table, so every text shows in English.
  // Afterwards the second declared language is current; select the library's next.
  bool LoadTranslations(std::string_view resourceName);
  // The same from the resource's bytes (bzip2-compressed when they begin with "BZh9").
  void LoadFromText(std::string_view xml);

  // Makes current the first declared language whose name equals name, trimmed and
  // ignoring case; English when none does. The window passes the current library name.
  void SelectLanguage(std::string_view name);
  // By number; a number out of range gives English.
  void SelectLanguageNumber(int number);
  int CurrentLanguage() const { return current_; }
  std::string CurrentLanguageName() const;

  // The translation of text in the current language, or text itself when there is none.
  QString LookupText(std::string_view text) const;
  // LookupText (or the text itself while the English-only option is on), then "/n" becomes
  // a line break (CR LF), "[version]" the version number and "[veltra]" the product name.
  QString Translate(std::string_view text) const;
  // Translate, as single-byte text in the library code page.
  std::string TranslateToAnsi(std::string_view text) const;
  // A count template ("Found [x] [sentence] in [y] [document]") with its numbers: the
  // language's plural form when the entry has one (English included), else Translate and
  // the singular or plural words of FillCounts; tokens replaced as by Translate.
  QString TranslateCounts(std::string_view text, const TCounts& counts) const;
  std::string TranslateCountsToAnsi(std::string_view text, const TCounts& counts) const;
  // The library label from the template "[name] Library": a library named after a declared
  // language puts that name's label form (else its translation) in the template; any other
  // name (the product's, a folder of the reader's) is a proper name and takes the
  // template's proper form where the language has one. "English Library" in English.
  QString LibraryLabel(std::string_view libraryName) const;

  // The option "English Only UI"; the window tells the table whenever it reads or
  // toggles it (then re-applies the captions).
  void SetEnglishOnlyUI(bool on) { englishOnly_ = on; }
  bool EnglishOnlyUI() const { return englishOnly_; }
  // Code page of the current library (0 = Windows-1252). SelectLanguage sets it from the
  // library name; call this afterwards only to override.
  void SetLibraryCodePage(int codePage) { libraryCodePage_ = codePage; }
  int LibraryCodePage() const { return libraryCodePage_; }
  // The number that replaces "[version]"; 218 unless told otherwise.
  void SetAppVersion(int version) { appVersion_ = version; }
  int AppVersion() const { return appVersion_; }

  const std::vector<TlxTranslation>& Languages() const { return languages_; }
  int EntryCount() const;
  // The entry of an English text (trimmed; exact, then ignoring case), or -1.
  int EntryOf(std::string_view text) const;

 private:
  // "/n", "[version]" and "[veltra]" as Translate replaces them.
  QString ReplaceTokens(QString text) const;

  std::vector<TlxTranslation> languages_;
  TCaseSensitiveStringList index_;
  int current_ = 0;
  bool englishOnly_ = false;
  int libraryCodePage_ = 1252;
  int appVersion_ = 218;
};

// The process-wide table that Translate() below uses. The window loads it once at
// creation (LoadTranslations("strings")) and selects the language with each library;
// until then every text shows in English, tokens replaced.
TlxTranslations& Translations();
QString Translate(std::string_view text);
std::string TranslateToAnsi(std::string_view text);
QString TranslateCounts(std::string_view text, const TCounts& counts);
std::string TranslateCountsToAnsi(std::string_view text, const TCounts& counts);
QString LibraryLabel(std::string_view libraryName);

// The fixed captions and hints of the main window for the current library, all taken
// through Translate(); the window assigns them on every library change and whenever
// "English-only Interface" is toggled (then lays the button bar out again):
//   window title            "[veltra] Research Library"
//   library label           LibraryLabel(library name)
//   bookshelves label       "Bookshelves" + " "
//   search-panel label      "Search Panel" + " "
//   purchase label          "Purchase this Book" + " "
//   top menus               "File", "Options", "Language", "Reports", "Compilations",
//                           "Resources", "Help"
//   hints                   see the members below (suffixes are not translated)
// Menus translate their own items with Translate() each time they open, and the shared
// dialogs their buttons "Ok", "Cancel", "Yes", "No".
struct TMainCaptions {
  QString windowTitle;
  QString libraryLabel;
  QString bookshelvesLabel;
  QString searchPanelLabel;
  QString purchaseLabel;
  QString menuFile, menuOptions, menuLanguage, menuReports, menuCompilations, menuResources,
      menuHelp;
  QString hintBookshelves;      // bookshelves button and label: "Show Bookshelves,  CTRL-B"
  QString hintShowSearchPanel;  // show-search-panel button and label
  QString hintPurchase;         // purchase button and label, book-title label
  QString hintHideSearchPanel;  // close button of the search panel
  QString hintSearch;           // search button
  QString hintPreviousHit;      // "Previous Found Sentence, CTRL <--"
  QString hintNextHit;          // "Next Found Sentence, CTRL -->"
};
TMainCaptions MainCaptions(std::string_view libraryName,
                           const TlxTranslations& table = Translations());

// The logo of a library: the resource "logo_" + the library name in lower case without a
// trailing "_source" ("portuguese" shows the Italian logo), else "ID_14".
std::string LogoResourceName(std::string_view libraryName);
// That logo as an image; a file "logo.bmp" in the library folder (a folder path, with or
// without trailing "/") replaces it. A null image only when nothing could be read.
QImage LibraryLogo(std::string_view libraryName, const std::string& libraryFolder);
