#pragma once
// The program's plain message boxes over the active window, captioned with its name: what a
// feature falls back on when the window hands it no boxes of its own.
#include <QString>

void WarningBox(const QString& text);
void InformationBox(const QString& text);
bool YesNoBox(const QString& text);
// One line of text; value holds the proposal and receives the answer. False when cancelled.
bool TextBox(const QString& caption, const QString& prompt, QString& value);
