#pragma once
// The program's plain message boxes over the active window, captioned with its name: what a
// feature falls back on when the window hands it no boxes of its own.
#include <QString>
#include <functional>

void WarningBox(const QString& text);
void InformationBox(const QString& text);
bool YesNoBox(const QString& text);
// One line of text; value holds the proposal and receives the answer. False when cancelled.
bool TextBox(const QString& caption, const QString& prompt, QString& value);

// The window's shared boxes and status line, as the window hands them to its features.
struct TWindowBoxes {
  std::function<void(const QString&)> showStatus;
  std::function<void()> hideStatus;
  std::function<void(const QString&)> showWarning;
  std::function<void(const QString&)> showInformation;
  std::function<bool(const QString&)> askYesNo;
  std::function<bool(const QString& caption, const QString& prompt, QString& value)> askText;
};
// boxes with every empty member given a default: the plain boxes above and no status line.
TWindowBoxes WithPlainBoxes(TWindowBoxes boxes);
