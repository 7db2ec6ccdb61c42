#pragma once
// Where the window meets the modules that are built beside it (translations, help pages,
// document files, the online code), so that the window's code names each of them once.
#include <QImage>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "common/arrays.h"

// Translations.
void LoadTranslationTable();
void SelectInterfaceLanguage(const std::string& libraryName, bool englishOnly);
QString Tr(std::string_view text);
std::string TrAnsi(std::string_view text);

struct TShellCaptions {
  QString windowTitle, libraryLabel, bookshelvesLabel, searchPanelLabel, purchaseLabel;
  QString menuFile, menuOptions, menuLanguage, menuReports, menuCompilations, menuResources,
      menuHelp;
  QString hintBookshelves, hintShowSearchPanel, hintPurchase, hintHideSearchPanel, hintSearch,
      hintPreviousHit, hintNextHit;
};
TShellCaptions CaptionsFor(const std::string& libraryName);
// The library's logo (a "logo.bmp" in its folder wins).
QImage LogoFor(const std::string& libraryName, const std::string& libraryFolder);

// The logo shown from creation until a library is chosen.
QImage InitialLogo();

// Help pages and the start page.
void ExtractHelp();
TStringArray HelpPageList();
QString HelpCaption(const std::string& pagePath);
std::string HelpPageFor(const QString& caption);
// The start page for the library, in its code page.
std::string StartPageFor(const std::string& libraryFolder, const std::string& libraryName);
QString AboutBoxText();

// Documents.
bool IsScrambledKindFile(const std::string& path);
bool ScrambleDocumentInPlace(const std::string& path);
std::string ReadDocument(const std::string& path);
// "<html>[author, ]<i><b>title</b></i>" for the title line, in the library code page.
std::string DocumentCaption(const std::string& path);
// Typography of Western pages; none until the renderer brings it.
std::function<std::string(std::string_view)> PolishFilter();

// The search mask: the user's file types made into a mask, and back.
std::string SearchMaskFor(std::string_view userTypes);
std::string UserFileTypesOf(std::string_view mask);

// The publisher's web address (the logo opens it; the start page names its stylesheet).
std::string PublisherSite();
