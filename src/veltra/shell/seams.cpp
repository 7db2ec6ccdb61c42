/*
 * Passes the window's requests on to the translation, help, document, search and online modules,
 * adding what they need, such as the program folder, the version or the code page. Many functions
 * hand their argument straight through, while those for captions, logos and the start page
 * assemble a result or fall back to a plain picture. Nothing is kept here between calls: the
 * chosen language lives in the object behind Translations(), which the loading and selecting
 * functions change.
 */
#include "veltra/shell/seams.h"

#include <QUrl>
#include <cstdlib>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "common/qt_text.h"
#include "veltra/shell/app_state.h"
#include "veltra/shell/pictures.h"

#include "veltra/documents/document_files.h"
#include "veltra/engine/folding.h"
#include "veltra/help/help_pages.h"
#include "veltra/localization/translations.h"
#include "veltra/online/endpoints.h"
#include "veltra/resources/resources.h"
#include "veltra/search/file_set.h"
#if VELTRA_HAVE_RENDERER
#include "render.h"
#endif

void LoadTranslationTable() {
  Translations().SetAppVersion(AppVersion());
  Translations().LoadTranslations("strings");
}

void SelectInterfaceLanguage(const std::string& libraryName, bool englishOnly) {
  Translations().SelectLanguage(libraryName);
  Translations().SetEnglishOnlyUI(englishOnly);
}

QString Tr(std::string_view text) {
  return Translate(text);
}

std::string TrAnsi(std::string_view text) {
  return TranslateToAnsi(text);
}

// Copied field by field, so the window depends on TShellCaptions alone. A new caption needs a
// field there and a line here; without the line its QString stays empty and the window shows no
// text for it.
TShellCaptions CaptionsFor(const std::string& libraryName) {
  TShellCaptions c;
  const TMainCaptions m = MainCaptions(libraryName);
  c.windowTitle = m.windowTitle;
  c.libraryLabel = m.libraryLabel;
  c.bookshelvesLabel = m.bookshelvesLabel;
  c.searchPanelLabel = m.searchPanelLabel;
  c.purchaseLabel = m.purchaseLabel;
  c.menuFile = m.menuFile;
  c.menuOptions = m.menuOptions;
  c.menuLanguage = m.menuLanguage;
  c.menuReports = m.menuReports;
  c.menuCompilations = m.menuCompilations;
  c.menuResources = m.menuResources;
  c.menuHelp = m.menuHelp;
  c.hintBookshelves = m.hintBookshelves;
  c.hintShowSearchPanel = m.hintShowSearchPanel;
  c.hintPurchase = m.hintPurchase;
  c.hintHideSearchPanel = m.hintHideSearchPanel;
  c.hintSearch = m.hintSearch;
  c.hintPreviousHit = m.hintPreviousHit;
  c.hintNextHit = m.hintNextHit;
  return c;
}

QImage LogoFor(const std::string& libraryName, const std::string& libraryFolder) {
  const QImage logo = LibraryLogo(libraryName, libraryFolder);
  // A null image means that no library logo could be had, and the plain picture stands in for it.
  if (!logo.isNull()) return logo;
  return PlainPixmap("logo").toImage();
}

QImage InitialLogo() {
  const std::string bytes = ReadProgramResource("ID_15");
  QImage logo;
  // The image format is detected from the bytes themselves. An empty resource and bytes that do
  // not decode both end at the plain picture below.
  if (!bytes.empty() && logo.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                          static_cast<int>(bytes.size())))
    return logo;
  return PlainPixmap("logo").toImage();
}

void ExtractHelp() {
  // Only the host part of the site address is handed over, without scheme or path. QUrl finds a
  // host only when the address has a scheme; otherwise host() is empty.
  ExtractHelpFiles(ProgramFolder(),
                   QUrl(QString::fromStdString(PublisherSite())).host().toStdString());
}

TStringArray HelpPageList() {
  return HelpPages(ProgramFolder());
}

QString HelpCaption(const std::string& pagePath) {
  return HelpMenuCaption(pagePath);
}

std::string HelpPageFor(const QString& caption) {
  return HelpPageForCaption(caption, ProgramFolder());
}

std::string StartPageFor(const std::string& libraryFolder, const std::string& libraryName) {
  // The code page follows from the library's name, while the quotations come from its folder, so
  // both arguments must describe the same library.
  const int codePage = EncodingForLibrary(libraryName).codePage;
  TStartPageParams params;
  params.quotesFile = WithTrailingSlash(libraryFolder) + "random.quotes";
  params.libraryCodePage = codePage;
  params.productName = TrAnsi("Veltra");
  params.appVersion = AppVersion();
  params.stylesheetUrl = StartPageStylesheetUrl(PublisherSite());
  params.polishText = PolishFilter();
  params.foldAccents = [](std::string_view s) { return FoldAccents(s); };
  return StartPageHtml(params);
}

QString AboutBoxText() {
  return AboutText(AppVersion());
}

bool IsScrambledKindFile(const std::string& path) {
  return IsScrambledKind(path);
}

bool ScrambleDocumentInPlace(const std::string& path) {
  return ScrambleFileInPlace(path);
}

std::string ReadDocument(const std::string& path) {
  return ReadDocumentText(path);
}

std::string DocumentCaption(const std::string& path) {
  return BookCaption(path, true);
}

std::function<std::string(std::string_view)> PolishFilter() {
#if VELTRA_HAVE_RENDERER
  return [](std::string_view s) { return PolishText(s); };
#else
  // An empty std::function, which tests as false. Calling it would throw std::bad_function_call,
  // so whoever receives it has to test it first.
  return {};
#endif
}

std::string SearchMaskFor(std::string_view userTypes) {
  return SetSearchMask(userTypes);
}

std::string UserFileTypesOf(std::string_view mask) {
  return UserFileTypes(mask);
}

std::string PublisherSite() {
  return PublisherSiteUrl();
}
