#pragma once
// What the compilation and report commands need of the window, as callbacks, so that they
// are built and tested without it. Callbacks left empty fall back to the defaults that
// WithDefaults names.
#include <QString>
#include <functional>
#include <string>

#include "veltra/output/search_report.h"
#include "veltra/widgets/message_boxes.h"

struct TOutputHost {
  // The document view.
  std::function<bool()> documentShown;
  std::function<QString()> selectedText;  // as shown; empty when nothing is selected
  std::function<void()> clearSelection;
  std::function<QString()> titleLine;   // the line above the view, markup included
  std::function<QString()> styleSheet;  // the view's house stylesheet
  std::function<int()> codePage;        // of the current library
  std::function<QString()> searchText;  // the search box
  // The last search.
  std::function<bool()> hasResults;  // the results tree holds an item
  std::function<TReportInput()> reportInput;
  TWindowBoxes boxes;  // the status line and the shared boxes
  // The desktop. saveFileName returns the chosen path, empty when cancelled.
  std::function<bool(const std::string& path)> openFile;
  std::function<QString(const QString& folder, const QString& proposedName,
                        const QString& defaultSuffix)>
      saveFileName;
  std::function<bool()> hasPrinter;
  std::function<void()> beep;
};

// host with every empty callback given a default: no document, no selection, no results,
// code page 1252; message boxes, the file dialog, the desktop's handler, the default printer
// and the system beep.
TOutputHost WithDefaults(TOutputHost host);

// Asks where to save a new output file: proposedName (library code page, no extension)
// beside current when that file exists, else in the Documents folder. The chosen path with
// extension (".txt"), empty when cancelled.
std::string AskOutputPath(const TOutputHost& host, const std::string& proposedName,
                          const std::string& current, const std::string& extension);
