/*
 * Decides what keys mean to the main window and gives menu titles their Alt letters, without
 * touching a widget. The key function returns a command and whether the focused control should be
 * kept from seeing the key; the caller carries the command out. The title function works in two
 * passes, first collecting letters already marked and then marking the rest.
 */
#include "veltra/shell/keyboard.h"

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

namespace {

// The letter marked by "&" ("&&" shows an ampersand, and so does "&" before anything but
// a letter); a null character when none.
QChar MnemonicOf(const QString& title) {
  // Stopping one short of the end means a trailing "&" marks nothing and title[i + 1] stays in
  // range.
  for (qsizetype i = 0; i + 1 < title.size(); ++i) {
    if (title[i] != '&') continue;
    if (title[i + 1].isLetter()) return title[i + 1].toLower();
    if (title[i + 1] == '&') ++i;
  }
  return {};
}

// Every ampersand of the text doubled, so that it shows as itself.
QString EscapeAmpersands(const QString& title) {
  QString out;
  for (qsizetype i = 0; i < title.size(); ++i) {
    // A pair is already escaped and is copied whole: "A&&B" stays as it is, while "A & B" becomes
    // "A && B".
    if (title[i] == '&' && i + 1 < title.size() && title[i + 1] == '&') {
      out += "&&";
      ++i;
    } else if (title[i] == '&') {
      out += "&&";
    } else {
      out += title[i];
    }
  }
  return out;
}

}  // namespace

QStringList WithMnemonics(const QStringList& titles) {
  // Letters the titles bring themselves are taken first.
  QString used;
  for (const QString& title : titles)
    if (const QChar own = MnemonicOf(title); !own.isNull()) used += own;
  QStringList out;
  for (const QString& title : titles) {
    if (!MnemonicOf(title).isNull()) {
      out << title;
      continue;
    }
    QString marked = EscapeAmpersands(title);
    // "File", "Options", "Format" become "&File", "&Options", "Fo&rmat", since f and o are taken.
    // A title whose letters are all taken stays unmarked.
    for (qsizetype i = 0; i < marked.size(); ++i) {
      const QChar c = marked[i].toLower();
      if (!c.isLetter() || used.contains(c)) continue;
      used += c;
      marked.insert(i, '&');
      break;
    }
    out << marked;
  }
  return out;
}
