#include "keyboard.h"

TKeyAction MainFormKeyAction(int key, Qt::KeyboardModifiers modifiers, bool viewerOrTreeFocused) {
  const bool shiftOrCtrl = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
  switch (key) {
    case Qt::Key_Backspace:
      if (viewerOrTreeFocused) return {TKeyCommand::PreviousHit, true};
      return {};
    case Qt::Key_Escape:
      return {TKeyCommand::Cancel, true};
    case Qt::Key_Left:
      if (shiftOrCtrl) return {TKeyCommand::PreviousHit, true};
      return {};
    case Qt::Key_Right:
      if (shiftOrCtrl) return {TKeyCommand::NextHit, true};
      return {};
    case Qt::Key_Print:
      return {TKeyCommand::PrintSelection, false};
    case Qt::Key_Execute:
      return {TKeyCommand::NewWindow, false};
    case Qt::Key_Help:
      return {TKeyCommand::Help, false};
    default:
      return {};
  }
}
