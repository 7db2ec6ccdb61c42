#pragma once
// The keys the main window handles before its controls see them.
#include <QStringList>
#include <Qt>

enum class TKeyCommand { None, PreviousHit, NextHit, Cancel, PrintSelection, NewWindow, Help };

struct TKeyAction {
  TKeyCommand command = TKeyCommand::None;
  bool consumed = false;  // the focused control does not get the key
};

// viewerOrTreeFocused: the document view or the results tree holds the focus.
TKeyAction MainFormKeyAction(int key, Qt::KeyboardModifiers modifiers, bool viewerOrTreeFocused);

// Menu titles with an Alt-key letter each: a title that already has one keeps it, the
// others take their first letter that no title before them uses.
QStringList WithMnemonics(const QStringList& titles);
