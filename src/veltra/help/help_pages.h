#pragma once
// Help pages, the start page and the About text. Plain functions: the window shows what
// they build.
#include <QDate>
#include <QString>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/arrays.h"

// One embedded help file and the name it gets in "data/help". Rewritten pages have their
// "[Veltra]" and "[server]" tokens replaced after writing.
struct THelpFile {
  const char* resource;
  const char* file;
  bool rewritten;
};
const std::vector<THelpFile>& HelpFileTable();

// programFolder + "data/help/".
std::string HelpFolder(const std::string& programFolder);

// Whether the folder lies on a removable device (a USB stick, a card, an optical disc).
bool IsOnRemovableDrive(const std::string& folder);

// Deletes and recreates "data/help" below the program folder and writes every help file
// into it; in rewritten pages "[Veltra]" becomes "Veltra" and "[server]" serverHost (the
// host name of the publisher's web address). Does nothing on a removable drive. Stops at
// the first failure, keeping what was written; false then.
bool ExtractHelpFiles(const std::string& programFolder, const std::string& serverHost);

// The ".htm" pages of "data/help" (not ".html"), full paths in listing order. The Help
// menu lists them (the first with F1); F1 and the Help key open the first.
TStringArray HelpPages(const std::string& programFolder);
// A help page's menu caption: its file name without extension, every "&" doubled.
QString HelpMenuCaption(const std::string& pagePath);
// The page a menu caption stands for: accelerator marks removed ("&&" is "&", any other
// "&" dropped), ".htm" appended, in "data/help".
std::string HelpPageForCaption(const QString& caption, const std::string& programFolder);

// Whether start number launchCount ("LaunchCount" after its increment) opens the first
// help page (starts 1-4, and multiples of 5 below 40) instead of the start page.
bool StartWithHelpPage(int launchCount);

// A text rewriting step supplied by another subsystem (accent folding, typography).
using TTextFilter = std::function<std::string(std::string_view)>;

// A quotation block for the start page, in the library code page: a random quotation from
// the quotations file, or from the embedded ones when the file does not exist. Blank or
// malformed quotations give an empty text. Embedded quotations (Windows-1252) are passed
// through foldAccents when the library code page is not 1252. Tokens "[veltra]" and
// "[ver]" are left for the caller. rng defaults to a clock-seeded generator.
std::string PickQuotation(const std::string& file, int libraryCodePage,
                          const TTextFilter& foldAccents = {}, std::mt19937* rng = nullptr);
// The same from the text of a quotations document (for a library's own file).
std::string PickQuotationFromText(std::string_view text, std::mt19937* rng = nullptr);

struct TStartPageParams {
  std::string quotesFile;      // library root + library name + "/random.quotes"
  int libraryCodePage = 1252;  // 0 counts as 1252
  std::string productName;     // TranslateToAnsi("Veltra")
  int appVersion = 218;
  std::string stylesheetUrl;  // StartPageStylesheetUrl(publisher's web address)
  TTextFilter polishText;     // typography for Western pages; none = unchanged
  TTextFilter foldAccents;    // for embedded quotations in non-Western libraries
  std::mt19937* rng = nullptr;
};
// "http://host[:port]" of a web address + "/data/vlt.css".
std::string StartPageStylesheetUrl(std::string_view publisherSiteUrl);
// The whole start page in the library code page: the stylesheet link (in <head>, where
// QTextBrowser looks for it and asks loadResource for it), then the quotation
// block with "[veltra]" and "[ver]" replaced (ignoring case). The window converts it with
// the library code page, empties the view, turns off its scroll bars and selection, and
// marks that no document is shown.
std::string StartPageHtml(const TStartPageParams& params);

// The About box text (lines separated by CR) in the current language; compiled is the day
// the program was built.
QString AboutText(int appVersion, const QDate& compiled);
