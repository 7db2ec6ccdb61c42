/*
 * Runs the commands that save, print and reopen search reports and print a selection, and a
 * separate command that normalises a typed reference. The Reports menu and the results pop-up have
 * the same three items, made by AddItems and refreshed by UpdateItems as each menu opens. Input
 * gathers the search data and Hooks the printing callbacks, both from the host at the time of the
 * command. The current report is held in memory and stored only by SaveState; the list of reports
 * is written as soon as one is saved.
 */
#include "veltra/output/reports.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/localization/translations.h"
#include "veltra/output/compilation_file.h"
#include "veltra/output/file_list.h"
#include "veltra/output/reference.h"
#include "veltra/resources/resources.h"
#include "veltra/settings/settings_store.h"

TReports::TReports(TOutputHost host, QObject* parent)
    : QObject(parent), host_(WithDefaults(std::move(host))), menu_(std::make_unique<QMenu>()) {
  current_ = ReadRegString(kRegRoot, "Current Report", "");
  menuItems_ = AddItems(menu_.get());
  connect(menu_.get(), &QMenu::aboutToShow, this, &TReports::UpdateMenu);
  printSelection_ = new QAction(this);
  printSelection_->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
  connect(printSelection_, &QAction::triggered, this, &TReports::PrintSelection);
  UpdateMenu();
}

TReports::~TReports() = default;

TReports::TItems TReports::AddItems(QMenu* menu) {
  TItems items;
  items.save = menu->addAction(QString(), this, &TReports::SaveSearchReport);
  // Qt discards the TPrintOutcome that the slot returns; only direct callers see it.
  items.print = menu->addAction(QString(), this, &TReports::PrintSearchReport);
  items.previous = menu->addMenu(QString());
  return items;
}

// The item has no caption until the pop-up first opens, when the handler below sets both its text
// and its state.
void TReports::AddTextPopupItems(QMenu* popup) {
  popupPrintSelection_ = popup->addAction(QString(), this, &TReports::PrintSelection);
  connect(popup, &QMenu::aboutToShow, this, [this] {
    popupPrintSelection_->setText(Translate("Print Selection"));
    popupPrintSelection_->setEnabled(host_.documentShown() &&
                                     !host_.selectedText().trimmed().isEmpty());
  });
}

void TReports::AddResultsPopupItems(QMenu* popup) {
  resultsItems_ = AddItems(popup);
  connect(popup, &QMenu::aboutToShow, this, [this] { UpdateItems(resultsItems_); });
  UpdateItems(resultsItems_);
}

void TReports::SaveState() const {
  WriteRegString(kRegRoot, "Current Report", current_);
}

void TReports::UpdateMenu() {
  UpdateItems(menuItems_);
}

// The previous reports are read afresh from the stored list on each call, and entries_ then holds
// that list whichever menu asked for it.
void TReports::UpdateItems(const TItems& items) {
  entries_ = TFileList(kRegReports).ReadPruned();
  items.previous->clear();
  for (const std::string& path : entries_) {
    // The path is captured by value, so the action does not depend on entries_, which the other
    // menu may refill.
    QAction* a = items.previous->addAction(
        PathToQString(MenuFileName(path)).replace(QLatin1Char('&'), QLatin1String("&&")), this,
        [this, path] { host_.openFile(path); });
    // Only the first entry gets the icon: the action just added equals the first one only on the
    // first pass.
    if (a == items.previous->actions().first())
      a->setIcon(QIcon(QPixmap(ProgramResourcePath("ID_10"))));
  }
  const bool results = host_.hasResults();
  items.save->setText(Translate("Save this Search as a Report"));
  items.save->setEnabled(results);
  items.print->setText(Translate("Print this Search as a Report"));
  items.print->setEnabled(results);
  items.previous->setTitle(Translate("Previous Reports"));
  items.previous->setEnabled(!entries_.empty());
}

// Starts from what the host supplies and then overwrites the query, code page and captions. The
// query is in the library's code page while the captions are UTF-8, and SearchReportPage relies on
// that difference. It also replaces "[shelves]" with the shelf names, so a translation has to keep
// that marker for them to appear.
TReportInput TReports::Input() const {
  TReportInput input = host_.reportInput();
  input.query = TrimBlanks(FromQString(host_.searchText(), host_.codePage()));
  input.codePage = host_.codePage();
  input.resultsHeading = Translate("Search Results").toUtf8().toStdString();
  input.searchedThrough =
      Translate("Results of search through [shelves] for:").toUtf8().toStdString();
  return input;
}

TPrintHooks TReports::Hooks() const {
  // The values are matched by position, so their order must follow the fields of TPrintHooks.
  return TPrintHooks{host_.hasPrinter, host_.openFile, host_.boxes.showStatus};
}

// A cancelled dialog or a failed build returns before current_ and the stored list are touched, so
// the previous report stays current.
void TReports::SaveSearchReport() {
  const std::string path =
      AskOutputPath(host_, ProposedReportName(FromQString(host_.searchText(), host_.codePage())),
                    current_, ".htm");
  if (path.empty()) return;
  std::string error;
  if (!BuildSearchReport(path, Input(), &error)) {
    // BuildSearchReport can also return false without a message, when the file is not found after
    // writing; no empty warning box is shown then.
    if (!error.empty()) host_.boxes.showWarning(PathToQString(error));
    return;
  }
  host_.openFile(path);
  current_ = path;
  TFileList(kRegReports).Add(path);
}

TPrintOutcome TReports::PrintSearchReport() {
  std::string error;
  // The leading "::" selects the free function; inside the class the plain name would find this
  // method instead.
  const TPrintOutcome outcome = ::PrintSearchReport(Input(), host_.codePage(), Hooks(), &error);
  if (!error.empty()) host_.boxes.showWarning(PathToQString(error));
  return outcome;
}

TPrintOutcome TReports::PrintSelection() {
  const QString selected = host_.selectedText();
  // The check is repeated here because the method can be called directly, whatever state the menu
  // item shows.
  if (selected.trimmed().isEmpty()) {
    host_.boxes.showWarning(Translate("No text has been selected."));
    return {};
  }
  return ::PrintSelection(host_.styleSheet(), selected, host_.titleLine(), Hooks());
}

TReferenceCommand::TReferenceCommand(TOutputHost host, QObject* parent)
    : QObject(parent), host_(WithDefaults(std::move(host))) {
  action_ = new QAction(Translate("Jump to Reference"), this);
  action_->setVisible(false);
  connect(action_, &QAction::triggered, this, &TReferenceCommand::JumpToReference);
}

void TReferenceCommand::JumpToReference() {
  QString value = QString::fromStdString(SampleReference());
  // value goes in as the suggested text and holds the answer afterwards. Cancelling or leaving it
  // blank keeps the last reference.
  if (!host_.boxes.askText(Translate("Type any reference"), Translate("Reference:"), value)) return;
  if (value.trimmed().isEmpty()) return;
  const int codePage = host_.codePage();
  // The reference is parsed and kept in the library's code page, then converted back with the same
  // one for the status line.
  last_ = ParseReference(FromQString(value, codePage));
  host_.boxes.showStatus(Translate("Reference:") + " " + ToQString(last_, codePage));
}
