/*
 * Shows modal Qt boxes over whichever window is active at the time of the call, and uses them to
 * fill the gaps in a set of callbacks.
 */
#include "veltra/widgets/message_boxes.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include "veltra/localization/translations.h"

void WarningBox(const QString& text) {
  QMessageBox::warning(QApplication::activeWindow(), Translate("[veltra]"), text);
}

void InformationBox(const QString& text) {
  QMessageBox::information(QApplication::activeWindow(), Translate("[veltra]"), text);
}

bool YesNoBox(const QString& text) {
  return QMessageBox::question(QApplication::activeWindow(), Translate("[veltra]"), text) ==
         QMessageBox::Yes;
}

bool TextBox(const QString& caption, const QString& prompt, QString& value) {
  bool ok = false;
  const QString text = QInputDialog::getText(QApplication::activeWindow(), caption, prompt,
                                             QLineEdit::Normal, value, &ok);
  // A cancelled dialog leaves the caller's value as it was, while an accepted empty line does
  // replace it.
  if (ok) value = text;
  return ok;
}

// Calling an empty std::function throws, so after this a feature can call all six members without
// testing them; members already set are kept.
TWindowBoxes WithPlainBoxes(TWindowBoxes b) {
  if (!b.showStatus) b.showStatus = [](const QString&) {};
  if (!b.hideStatus) b.hideStatus = [] {};
  if (!b.showWarning) b.showWarning = WarningBox;
  if (!b.showInformation) b.showInformation = InformationBox;
  if (!b.askYesNo) b.askYesNo = YesNoBox;
  if (!b.askText) b.askText = TextBox;
  return b;
}
