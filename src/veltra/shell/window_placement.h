#pragma once
// Where the main window opens: a first start gets a window of about three quarters of the
// screen, centred; a stored placement is kept when it still fits a screen that exists, and is
// otherwise moved and shrunk onto one. The window is never larger than a screen's free area.
#include <QList>
#include <QRect>
#include <QSize>
#include <optional>

// stored: the bounds written at the last close, if any. screens: the available areas of the
// screens there are now, the primary one first. minimum: the smallest readable window (itself
// cut to the screen).
QRect FitWindowPlacement(const std::optional<QRect>& stored, const QList<QRect>& screens,
                         QSize minimum);

// The search panel's width when none is stored: a third of the window.
int DefaultSearchPanelWidth(int windowWidth);
