#include "seams.h"

#include <QUrl>
#include <cstdlib>

#include "app_state.h"
#include "code_pages.h"
#include "files.h"
#include "pictures.h"
#include "program_folder.h"
#include "qt_text.h"

#if VELTRA_HAVE_LOCALIZATION
#include "translations.h"
#endif
#if VELTRA_HAVE_HELP
#include "help_pages.h"
#endif
#if VELTRA_HAVE_DOCUMENTS
#include "document_files.h"
#endif
#if VELTRA_HAVE_ENGINE
#include "text_tools.h"
#endif
#if VELTRA_HAVE_RESOURCES
#include "resources.h"
#endif
#if VELTRA_HAVE_SEARCH
#include "file_set.h"
#endif
#if VELTRA_HAVE_ONLINE
#include "endpoints.h"
#endif
#if VELTRA_HAVE_RENDERER
#include "render.h"
#endif

namespace {

#if !VELTRA_HAVE_LOCALIZATION
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// English with the tokens replaced, as the table gives it for an English library.
QString EnglishText(std::string_view text) {
  std::string s = ReplaceAll(std::string(text), "/n", "\r\n");
  s = ReplaceAll(s, "[version]", std::to_string(AppVersion()));
  s = ReplaceAll(s, "[veltra]", "Veltra");
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
#endif

}  // namespace

void LoadTranslationTable() {
#if VELTRA_HAVE_LOCALIZATION
  Translations().SetAppVersion(AppVersion());
  Translations().LoadTranslations("strings");
#endif
}

void SelectInterfaceLanguage(const std::string& libraryName, bool englishOnly) {
#if VELTRA_HAVE_LOCALIZATION
  Translations().SelectLanguage(libraryName);
  Translations().SetEnglishOnlyUI(englishOnly);
#else
  (void)libraryName;
  (void)englishOnly;
#endif
}

QString Tr(std::string_view text) {
#if VELTRA_HAVE_LOCALIZATION
  return Translate(text);
#else
  return EnglishText(text);
#endif
}

std::string TrAnsi(std::string_view text) {
#if VELTRA_HAVE_LOCALIZATION
  return TranslateToAnsi(text);
#else
  return Utf8ToCodePage(EnglishText(text).toStdString(), 1252);
#endif
}

TShellCaptions CaptionsFor(const std::string& libraryName) {
  TShellCaptions c;
#if VELTRA_HAVE_LOCALIZATION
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
#else
  c.windowTitle = Tr("[veltra] Research Library");
  c.libraryLabel = Tr(libraryName) + " " + Tr("Library");
  c.bookshelvesLabel = Tr("Bookshelves") + " ";
  c.searchPanelLabel = Tr("Search Panel") + " ";
  c.purchaseLabel = Tr("Purchase this Book") + " ";
  c.menuFile = Tr("File");
  c.menuOptions = Tr("Options");
  c.menuLanguage = Tr("Language");
  c.menuReports = Tr("Reports");
  c.menuCompilations = Tr("Compilations");
  c.menuResources = Tr("Resources");
  c.menuHelp = Tr("Help");
  c.hintBookshelves = Tr("Show Bookshelves") + ",  CTRL-B";
  c.hintShowSearchPanel = Tr("Show Search Panel") + ",  CTRL-S";
  c.hintPurchase = Tr("Purchase this Book Online");
  c.hintHideSearchPanel = Tr("Hide Search Panel") + ",  CTRL-S";
  c.hintSearch = Tr("Search");
  c.hintPreviousHit = Tr("Previous Found Sentence") + ", CTRL <--";
  c.hintNextHit = Tr("Next Found Sentence") + ", CTRL -->";
#endif
  return c;
}

QImage LogoFor(const std::string& libraryName, const std::string& libraryFolder) {
#if VELTRA_HAVE_LOCALIZATION
  const QImage logo = LibraryLogo(libraryName, libraryFolder);
  if (!logo.isNull()) return logo;
#else
  (void)libraryName;
  const std::string own = WithTrailingSlash(libraryFolder) + "logo.bmp";
  QImage custom;
  if (FileExists(own) && custom.load(PathToQString(own))) return custom;
#endif
  return PlainPixmap("logo").toImage();
}

QImage InitialLogo() {
#if VELTRA_HAVE_RESOURCES
  const std::string bytes = ReadProgramResource("ID_15");
  QImage logo;
  if (!bytes.empty() && logo.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                          static_cast<int>(bytes.size())))
    return logo;
#endif
  return PlainPixmap("logo").toImage();
}

void ExtractHelp() {
#if VELTRA_HAVE_HELP
  ExtractHelpFiles(ProgramFolder(),
                   QUrl(QString::fromStdString(PublisherSite())).host().toStdString());
#endif
}

TStringArray HelpPageList() {
#if VELTRA_HAVE_HELP
  return HelpPages(ProgramFolder());
#else
  TStringArray pages;
  for (const std::string& p : FilesByExtension(ProgramFolder() + "data/help/", "htm"))
    if (FileExtension(p) == ".htm") pages.push_back(p);
  return pages;
#endif
}

QString HelpCaption(const std::string& pagePath) {
#if VELTRA_HAVE_HELP
  return HelpMenuCaption(pagePath);
#else
  std::string name = FileNameOf(pagePath);
  name = name.substr(0, name.size() - FileExtension(name).size());
  return PathToQString(name).replace("&", "&&");
#endif
}

std::string HelpPageFor(const QString& caption) {
#if VELTRA_HAVE_HELP
  return HelpPageForCaption(caption, ProgramFolder());
#else
  QString name = caption;
  name.replace("&&", QChar(1)).remove('&').replace(QChar(1), "&");
  return ProgramFolder() + "data/help/" + QStringToPath(name) + ".htm";
#endif
}

std::string StartPageFor(const std::string& libraryFolder, const std::string& libraryName) {
  const int codePage = EncodingForLibrary(libraryName).codePage;
#if VELTRA_HAVE_HELP
  TStartPageParams params;
  params.quotesFile = WithTrailingSlash(libraryFolder) + "random.quotes";
  params.libraryCodePage = codePage;
  params.productName = TrAnsi("Veltra");
  params.appVersion = AppVersion();
  params.stylesheetUrl = StartPageStylesheetUrl(PublisherSite());
  params.polishText = PolishFilter();
#if VELTRA_HAVE_ENGINE
  params.foldAccents = [](std::string_view s) { return FoldAccents(s); };
#endif
  return StartPageHtml(params);
#else
  (void)libraryFolder;
  (void)codePage;
  return "<link href=vlt.css rel=stylesheet><body><div style=\"text-align:center\">"
         "<i><b>Veltra " +
         std::to_string(AppVersion()) + "</b></i></div>";
#endif
}

QString AboutBoxText() {
#if VELTRA_HAVE_HELP
  return AboutText(AppVersion());
#else
  return "Veltra " + Tr("Library") + ", v. " + QString::number(AppVersion());
#endif
}

bool IsScrambledKindFile(const std::string& path) {
#if VELTRA_HAVE_DOCUMENTS
  return IsScrambledKind(path);
#else
  // A file that exists and whose extension is one of the stored-scrambled kinds.
  const std::string ext = FileExtension(path);
  return FileExists(path) && !ext.empty() &&
         std::string(".vlt1 .vlt2").find(ext) != std::string::npos;
#endif
}

bool ScrambleDocumentInPlace(const std::string& path) {
#if VELTRA_HAVE_DOCUMENTS
  return ScrambleFileInPlace(path);
#else
  (void)path;
  return false;  // the document module brings the rewrite
#endif
}

std::string ReadDocument(const std::string& path) {
#if VELTRA_HAVE_DOCUMENTS
  return ReadDocumentText(path);
#else
  return ReadWholeFile(path);
#endif
}

std::string DocumentCaption(const std::string& path) {
#if VELTRA_HAVE_DOCUMENTS
  return BookCaption(path, true);
#else
  return "<html><i><b>" + FileNameOf(path) + "</b></i>";
#endif
}

std::function<std::string(std::string_view)> PolishFilter() {
#if VELTRA_HAVE_RENDERER
  return [](std::string_view s) { return PolishText(s); };
#else
  return {};
#endif
}

std::string SearchMaskFor(std::string_view userTypes) {
#if VELTRA_HAVE_SEARCH
  return SetSearchMask(userTypes);
#else
  return TrimBlanks(userTypes);
#endif
}

std::string UserFileTypesOf(std::string_view mask) {
#if VELTRA_HAVE_SEARCH
  return UserFileTypes(mask);
#else
  return std::string(mask);
#endif
}

std::string PublisherSite() {
#if VELTRA_HAVE_ONLINE
  return PublisherSiteUrl();
#else
  if (const char* url = std::getenv("VELTRA_SERVER_URL"); url && *url) return url;
  return "https://www.korvanta.example/veltra/";
#endif
}
