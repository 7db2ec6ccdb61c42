#pragma once
// Printing pages to the default printer. Most desktops have none: the pages then become a
// PDF in the temporary folder that the desktop's viewer opens, and the status line says so.
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "veltra/output/search_report.h"

struct TPrintHooks {
  std::function<bool()> hasPrinter;                       // default: a default printer exists
  std::function<bool(const std::string& path)> openFile;  // default: the desktop's handler
  std::function<void(const QString& text)> showStatus;    // default: nothing
};

enum class TPrintResult { Printed, SavedAsPdf, Failed };

struct TPrintOutcome {
  TPrintResult result = TPrintResult::Failed;
  std::string pdfPath;  // with SavedAsPdf
};

// Prints an HTML page; relative pictures resolve against baseFolder. Without a printer the
// pages go to pdfPath, which is opened.
TPrintOutcome PrintHtmlPage(const QString& html, const std::string& baseFolder,
                            const std::string& pdfPath, const TPrintHooks& hooks);

// Writes the report of the search to a fresh file in the temporary folder (never listed,
// never deleted) and prints it; a PDF goes beside it.
TPrintOutcome PrintSearchReport(const TReportInput& input, int codePage, const TPrintHooks& hooks,
                                std::string* error = nullptr);

// The page "Print Selection" prints: the stylesheet, the selection and a footer with the
// title line. The selection is text as shown, so it is escaped; line breaks stay breaks.
QString SelectionPrintPage(const QString& styleSheet, const QString& selected,
                           const QString& titleLine);
TPrintOutcome PrintSelection(const QString& styleSheet, const QString& selected,
                             const QString& titleLine, const TPrintHooks& hooks);

// The temporary folder of printed pages, with a trailing "/".
std::string PrintFolder();
