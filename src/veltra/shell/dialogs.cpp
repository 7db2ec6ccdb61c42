/*
 * Shows modal message and input boxes that share two pieces of state: the owner window and the
 * display size. The message functions pass through one routine that builds the box and turns the
 * pressed button into 1 or 0. Boxes also work before an owner is set; they then have no parent and
 * use the translated product name as caption.
 */
#include "veltra/shell/dialogs.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "veltra/documents/display_options.h"
#include "veltra/localization/translations.h"
#include "veltra/shell/app_state.h"

namespace {

// A QPointer becomes null when the window is destroyed, so a later box gets no parent instead of a
// dangling one.
QPointer<QWidget> owner;
int displaySize = 2;

QFont DialogFont() {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(DialogFontSize(displaySize));
  return font;
}

QString Caption() {
  return owner ? owner->windowTitle() : Translate("[veltra] Research Library");
}

int Run(QMessageBox::Icon icon, const QString& text, bool yesNo) {
  QMessageBox box(icon, Caption(), text, QMessageBox::NoButton, owner);
  box.setFont(DialogFont());
  if (yesNo) {
    QPushButton* yes = box.addButton(Translate("Yes"), QMessageBox::YesRole);
    box.addButton(Translate("No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    // Closing the box with Escape counts as No, because only a press of the Yes button gives 1.
    return box.clickedButton() == yes ? 1 : 0;
  }
  QPushButton* ok = box.addButton(Translate("Ok"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.exec();
  return 1;
}

}  // namespace

void SetDialogOwner(QWidget* w, int size) {
  owner = w;
  displaySize = size;
}

void SetDialogDisplaySize(int size) {
  displaySize = size;
}

void ShowWarning(const QString& text) {
  Run(QMessageBox::Warning, text, false);
}

void ShowInformation(const QString& text) {
  Run(QMessageBox::Information, text, false);
}

bool AskYesNo(const QString& text) {
  return Run(QMessageBox::Question, text, true) == 1;
}

bool AskText(const QString& caption, const QString& prompt, QString& value) {
  QInputDialog dialog(owner);
  dialog.setWindowTitle(caption);
  dialog.setLabelText(prompt);
  dialog.setTextValue(value);
  dialog.setFont(DialogFont());
  dialog.setOkButtonText(Translate("Ok"));
  dialog.setCancelButtonText(Translate("Cancel"));
  // On Cancel the caller's text stays as it was.
  if (dialog.exec() != QDialog::Accepted) return false;
  value = dialog.textValue();
  return true;
}
