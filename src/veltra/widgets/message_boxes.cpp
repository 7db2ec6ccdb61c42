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
  if (ok) value = text;
  return ok;
}
