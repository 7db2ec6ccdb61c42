#include "veltra/shell/window_placement.h"

#include <algorithm>

namespace {

// Of the screen a window is mostly on; the primary one when it is on none.
QRect ScreenOf(const QRect& window, const QList<QRect>& screens) {
  QRect best = screens.front();
  long long most = 0;
  for (const QRect& area : screens) {
    const QRect common = area.intersected(window);
    const long long shared = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
    if (shared > most) {
      most = shared;
      best = area;
    }
  }
  return best;
}

}  // namespace

QRect FitWindowPlacement(const std::optional<QRect>& stored, const QList<QRect>& screens,
                         QSize minimum) {
  const QList<QRect> areas = screens.isEmpty() ? QList<QRect>{QRect(0, 0, 1280, 800)} : screens;
  if (!stored || stored->width() <= 0 || stored->height() <= 0) {
    const QRect area = areas.front();
    QSize size(area.width() * 3 / 4, area.height() * 3 / 4);
    size = size.expandedTo(minimum).boundedTo(area.size());
    QRect window(QPoint(0, 0), size);
    window.moveCenter(area.center());
    return window;
  }
  const QRect area = ScreenOf(*stored, areas);
  QRect window(stored->topLeft(), stored->size().expandedTo(minimum).boundedTo(area.size()));
  // Wholly on the screen: a bottom edge below it would hide the progress line.
  window.moveLeft(std::clamp(window.left(), area.left(), area.right() - window.width() + 1));
  window.moveTop(std::clamp(window.top(), area.top(), area.bottom() - window.height() + 1));
  return window;
}

int DefaultSearchPanelWidth(int windowWidth) {
  return windowWidth / 3;
}
