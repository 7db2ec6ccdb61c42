#pragma once
// The window's pictures: one drawing per picture, coloured for its normal, hot (mouse
// over) and disabled looks.
#include <QIcon>
#include <QPixmap>

class QToolButton;
class QWidget;

enum class TPictureLook { Normal, Hot, Disabled };

// name: a file of the picture set without extension ("search", "arrow_left" ...).
QPixmap ShellPixmap(const QString& name, TPictureLook look, int side);
// The three looks in one icon: normal, active (Qt's hover look of tool buttons), disabled.
QIcon ShellIcon(const QString& name, int side = 24);
// A picture in its own colours (book stack, logo).
QPixmap PlainPixmap(const QString& name, QSize size = {});
// A flat picture button of the window's bars (22-pixel picture on a 26-pixel button).
QToolButton* MakeImageButton(const QString& picture, QWidget* parent);
// The white background of the window's panels.
void PaintWhite(QWidget* widget);
// Gives a control its accessible name and description from a hint such as
// "Show Search Panel,  CTRL-S": the name is the text before the comma.
void NameForScreenReaders(QWidget* widget, const QString& hint);
