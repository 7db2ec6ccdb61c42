#pragma once
// The shared message and input boxes. They are centred on the main window, take its
// caption, and label their buttons in the interface language.
#include <QString>

class QWidget;

// The window the boxes belong to (the main window registers itself).
void SetDialogOwner(QWidget* owner, int displaySize);
void SetDialogDisplaySize(int displaySize);

void ShowWarning(const QString& text);
void ShowInformation(const QString& text);
bool AskYesNo(const QString& text);
// On OK the edited text is returned in value and the result is true.
bool AskText(const QString& caption, const QString& prompt, QString& value);
