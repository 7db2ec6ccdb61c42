#pragma once
// The keys the main window handles before its controls see them.
#include <Qt>

enum class TKeyCommand { None, PreviousHit, NextHit, Cancel, PrintSelection, NewWindow, Help };

struct TKeyAction {
  TKeyCommand command = TKeyCommand::None;
  bool consumed = false;  // the focused control does not get the key
};

// viewerOrTreeFocused: the document view or the results tree holds the focus.
TKeyAction MainFormKeyAction(int key, Qt::KeyboardModifiers modifiers, bool viewerOrTreeFocused);
