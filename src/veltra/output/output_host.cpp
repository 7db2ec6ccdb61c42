/*
 * Fills the gaps in a set of host callbacks and asks for output paths through them. WithDefaults
 * has to run before a host is used: AskOutputPath calls saveFileName and codePage without checking
 * that they are set. A callback that the caller supplied is kept, so a test can replace the file
 * dialog alone and leave the rest to the defaults.
 */
#include "veltra/output/output_host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QUrl>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/localization/translations.h"
#include "veltra/output/compilation_file.h"
#include "veltra/widgets/message_boxes.h"

TOutputHost WithDefaults(TOutputHost h) {
  if (!h.documentShown) h.documentShown = [] { return false; };
  if (!h.selectedText) h.selectedText = [] { return QString(); };
  if (!h.clearSelection) h.clearSelection = [] {};
  if (!h.titleLine) h.titleLine = [] { return QString(); };
  if (!h.styleSheet) h.styleSheet = [] { return QString(); };
  if (!h.codePage) h.codePage = [] { return 1252; };
  if (!h.searchText) h.searchText = [] { return QString(); };
  if (!h.hasResults) h.hasResults = [] { return false; };
  if (!h.reportInput) h.reportInput = [] { return TReportInput(); };
  h.boxes = WithPlainBoxes(std::move(h.boxes));
  if (!h.openFile)
    h.openFile = [](const std::string& path) { return QDesktopServices::openUrl(PathToUrl(path)); };
  if (!h.saveFileName)
    h.saveFileName = [](const QString& folder, const QString& proposed, const QString& suffix) {
      // Without a parent window from the host, the dialog attaches to whichever window is active
      // when it opens.
      QFileDialog dialog(QApplication::activeWindow(), QString(), folder);
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(suffix);
      dialog.selectFile(proposed);
      return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                 ? dialog.selectedFiles().first()
                 : QString();
    };
  if (!h.hasPrinter) h.hasPrinter = [] { return !QPrinterInfo::defaultPrinter().isNull(); };
  if (!h.beep) h.beep = [] { QApplication::beep(); };
  return h;
}

std::string AskOutputPath(const TOutputHost& host, const std::string& proposedName,
                          const std::string& current, const std::string& extension) {
  // The folder of the current file is used only while that file exists; an empty or vanished path
  // falls back to Documents.
  const std::string folder =
      !current.empty() && FileExists(current)
          ? FolderOf(current)
          : QStringToPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  // QFileDialog gets the suffix without its dot, so ".txt" is passed as "txt". extension must not
  // be empty, since substr(1) throws on an empty string.
  const QString chosen =
      host.saveFileName(PathToQString(folder), ToQString(proposedName, host.codePage()),
                        QString::fromStdString(extension.substr(1)));
  if (chosen.trimmed().isEmpty()) return {};
  return WithExtension(QStringToPath(chosen), extension);
}
