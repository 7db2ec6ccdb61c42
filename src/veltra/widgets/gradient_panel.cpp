/*
 * Computes a two-colour gradient as a list of solid bands and paints them, with the border lines,
 * into an image. The panel's setters change its specification and ask for a repaint; the paint
 * event then redraws the whole image and copies the exposed part to the screen. The colour and
 * band calculations depend on their arguments alone, so they work without a widget.
 */
#include "veltra/widgets/gradient_panel.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

// Rounding is half to even throughout, so a colour exactly half-way rounds to the even step.
QColor GradientColorAt(int position, int extent, const TGradientSpec& spec) {
  // The position where the colour is half-way. With extent 200 and middle 25, m is 50: position 25
  // gives t = 25 / 100 = 0.25, and position 125 gives 0.5 + 75 / 300 = 0.75. With middle 100, m
  // equals the extent, and the test extent > m prevents a division by zero.
  const double m = extent * spec.middle / 100.0;
  double t = 0;
  if (position < 1)
    t = 0;
  else if (position < m)
    t = position / (2 * m);
  else if (extent > m)
    t = 0.5 + std::nearbyint(position - m) / (2 * (extent - m));
  else
    t = 1;
  auto mix = [t](int a, int b) {
    // From 206 to 255 at t = 0.5 the step is 24.5, which rounds to 24 and gives 230. The clamp
    // matters for a position beyond the extent, where t exceeds 1.
    return std::clamp(a + static_cast<int>(std::nearbyint((b - a) * t)), 0, 255);
  };
  return QColor(mix(spec.startColor.red(), spec.endColor.red()),
                mix(spec.startColor.green(), spec.endColor.green()),
                mix(spec.startColor.blue(), spec.endColor.blue()));
}

std::vector<TGradientLine> GradientLines(int extent, const TGradientSpec& spec) {
  std::vector<TGradientLine> lines;
  if (spec.gradient == gtNone || extent <= 0) return lines;
  // Widens the bands with the extent so that there are at most 255 of them: 200 pixels give width
  // 1, 600 give width 3.
  const int width = extent / 255 + 1;
  for (int p = 0; p <= extent; p += width)
    lines.push_back({p, width, GradientColorAt(p, extent, spec)});
  return lines;
}

void PaintGradient(QImage& image, const TGradientSpec& spec) {
  image.fill(spec.panelColor);
  QPainter painter(&image);
  const int w = image.width();
  const int h = image.height();
  // With gtNone this is false too, but GradientLines then returns nothing, leaving the panel
  // colour and the borders.
  const bool horizontal = spec.gradient == gtHorizontal;
  // Each line is a filled band starting at its position, so neighbours never overlap.
  for (const TGradientLine& line : GradientLines(horizontal ? w : h, spec)) {
    const QRect band = horizontal ? QRect(line.position, 0, line.width, h)
                                  : QRect(0, line.position, w, line.width);
    painter.fillRect(band, line.color);
  }
  // Drawn after the bands, which would otherwise cover the border lines.
  if (spec.borderSides) {
    if (spec.borderSides & bsTop) painter.fillRect(0, 0, w, 1, spec.borderColor);
    if (spec.borderSides & bsRight) painter.fillRect(w - 1, 0, 1, h, spec.borderColor);
    if (spec.borderSides & bsBottom) painter.fillRect(0, h - 1, w, 1, spec.borderColor);
    if (spec.borderSides & bsLeft) painter.fillRect(0, 0, 1, h, spec.borderColor);
  }
}

TlxGradientPanel::TlxGradientPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  setLineWidth(0);
  // Tells Qt not to clear the background first, which avoids flicker but obliges paintEvent to
  // cover every exposed pixel.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TlxGradientPanel::SetGradientStartColor(const QColor& c) {
  spec_.startColor = c;
  // To give the panel a colour of its own, call SetPanelColor after this setter, which overwrites
  // it.
  spec_.panelColor = c;
  update();
}

void TlxGradientPanel::SetGradientEndColor(const QColor& c) {
  spec_.endColor = c;
  update();
}

void TlxGradientPanel::SetGradientMiddle(int percent) {
  spec_.middle = std::clamp(percent, 0, 100);
  update();
}

void TlxGradientPanel::SetGradient(TGradientType g) {
  spec_.gradient = g;
  update();
}

void TlxGradientPanel::SetBorderSides(int sides) {
  spec_.borderSides = sides;
  update();
}

void TlxGradientPanel::SetBorderColor(const QColor& c) {
  spec_.borderColor = c;
  update();
}

void TlxGradientPanel::SetPanelColor(const QColor& c) {
  spec_.panelColor = c;
  update();
}

void TlxGradientPanel::paintEvent(QPaintEvent* event) {
  // The image is allocated again only when the size changes, but its content is painted afresh
  // each time, so a setter needs no more than update().
  if (buffer_.size() != size()) buffer_ = QImage(size(), QImage::Format_RGB32);
  PaintGradient(buffer_, spec_);
  QPainter painter(this);
  painter.drawImage(event->rect(), buffer_, event->rect());
}

void TlxGradientPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The gradient and the right and bottom borders depend on the size, so old pixels cannot be
  // kept; a flat panel colour does not.
  if (spec_.gradient != gtNone || spec_.borderSides) update();
}
