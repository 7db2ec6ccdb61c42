/*
 * Lays out HTML with QTextDocument and sends it to the default printer, or to a PDF when there is
 * none. Search reports and selections are first turned into a page, and both end in PrintHtmlPage,
 * which picks the device and reports the outcome. A search report is written to disk and read
 * back, so that its pictures lie beside it when the page is laid out.
 */
#include "veltra/output/printing.h"

#include <QDesktopServices>
#include <QDir>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>
#include <QUrl>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/localization/translations.h"

namespace {

bool DefaultHasPrinter() {
  return !QPrinterInfo::defaultPrinter().isNull();
}

bool DefaultOpenFile(const std::string& path) {
  return QDesktopServices::openUrl(PathToUrl(path));
}

}  // namespace

std::string PrintFolder() {
  return WithTrailingSlash(QStringToPath(QDir::tempPath())) + "Veltra/";
}

TPrintOutcome PrintHtmlPage(const QString& html, const std::string& baseFolder,
                            const std::string& pdfPath, const TPrintHooks& hooks) {
  QTextDocument document;
  // The slash matters: relative to "/tmp/Veltra" a picture "a.gif" would resolve to "/tmp/a.gif",
  // relative to "/tmp/Veltra/" to the file inside the folder.
  document.setBaseUrl(PathToUrl(WithTrailingSlash(baseFolder)));
  document.setHtml(html);

  // The result starts as Failed, so each early return below reports a failure without setting
  // anything.
  TPrintOutcome outcome;
  const bool printer = hooks.hasPrinter ? hooks.hasPrinter() : DefaultHasPrinter();
  if (printer) {
    QPrinter device(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    if (!device.isValid()) return outcome;
    document.print(&device);
    outcome.result = TPrintResult::Printed;
    return outcome;
  }

  if (!MakeFolders(FolderOf(pdfPath))) return outcome;
  {
    QPrinter device(QPrinter::HighResolution);
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(PathToQString(pdfPath));
    document.print(&device);
  }  // the PDF is complete once the printer is gone
  // QTextDocument::print returns nothing, so a missing or empty file is how a failed PDF is
  // noticed.
  if (FileSize(pdfPath) <= 0) return outcome;
  outcome.result = TPrintResult::SavedAsPdf;
  outcome.pdfPath = pdfPath;
  if (hooks.showStatus)
    hooks.showStatus(Translate("No printer found; the pages were saved as") + " " +
                     PathToQString(pdfPath));
  (hooks.openFile ? hooks.openFile : DefaultOpenFile)(pdfPath);
  return outcome;
}

TPrintOutcome PrintSearchReport(const TReportInput& given, int codePage, const TPrintHooks& hooks,
                                std::string* error) {
  // The copy lets the codePage argument override whatever the caller's input holds.
  TReportInput input = given;
  input.codePage = codePage;
  // File names are UTF-8, whatever the code page of the query they are made of.
  const std::string path =
      TemporaryReportPath(QStringToPath(QDir::tempPath()), CodePageToUtf8(input.query, codePage));
  if (!BuildSearchReport(path, input, error)) return {};
  // TemporaryReportPath always ends in ".htm", so dropping four characters turns "Genesis.htm"
  // into "Genesis.pdf".
  const std::string pdf = path.substr(0, path.size() - 4) + ".pdf";
  return PrintHtmlPage(QString::fromUtf8(ReadWholeFile(path)), FolderOf(path), pdf, hooks);
}

QString SelectionPrintPage(const QString& styleSheet, const QString& selected,
                           const QString& titleLine) {
  // Escaping comes before the line breaks are replaced; the other way round the inserted <br> tags
  // would be escaped and printed as text.
  QString text = selected.trimmed().toHtmlEscaped();
  // Qt marks paragraphs in selected text with U+2029 and line breaks with U+2028. "\r\n" is
  // replaced before "\n", so that a pair gives one break and leaves no "\r" behind.
  text.replace(QChar(0x2029), QStringLiteral("<br>"))
      .replace(QChar(0x2028), QStringLiteral("<br>"))
      .replace(QStringLiteral("\r\n"), QStringLiteral("<br>"))
      .replace(QChar('\n'), QStringLiteral("<br>"));
  // titleLine goes in unescaped because it already holds markup.
  const QString footer = QStringLiteral(
                             "<br><br><div style=\"text-align:right; font: x-small Times, "
                             "serif\">(") +
                         titleLine + QStringLiteral(")\r\n\r\n");
  return QStringLiteral("<style>") + styleSheet + QStringLiteral("</style>  <p>") + text + footer;
}

TPrintOutcome PrintSelection(const QString& styleSheet, const QString& selected,
                             const QString& titleLine, const TPrintHooks& hooks) {
  // An earlier PDF is kept: when "Selection.pdf" exists, the next name tried is "Selection 2.pdf".
  const std::string pdf = FreeFileName(PrintFolder() + "Selection", ".pdf");
  return PrintHtmlPage(SelectionPrintPage(styleSheet, selected, titleLine), PrintFolder(), pdf,
                       hooks);
}
