/*
 * Draws the window's pictures from SVG resources and prepares widgets that show them. A picture
 * name is read as SVG text, its colour placeholder is replaced for the wanted look, and the text
 * is rendered to a transparent pixmap; icons and buttons are built from those pixmaps. A missing
 * or unreadable picture ends as a null pixmap, not as an error.
 */
#include "veltra/widgets/pictures.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>

// The pictures sit in a static library; their resource table needs a call to register.
// (Outside any namespace, as the registration macro requires.)
static void RegisterWidgetPictures() {
  // The static's initialiser runs once, at the first picture read, so later calls cost nothing.
  static const bool registered = [] {
    Q_INIT_RESOURCE(widget_pictures);
    return true;
  }();
  (void)registered;
}

namespace {

QByteArray PictureSource(const QString& name) {
  RegisterWidgetPictures();
  QFile file(":/veltra/shell/pictures/" + name + ".svg");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QPixmap Render(const QByteArray& svg, QSize size) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  // An empty size, such as the default QSize of PlainPixmap, means the drawing's own size.
  if (size.isEmpty()) size = renderer.defaultSize();
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  return pixmap;
}

const char* LookColor(TPictureLook look) {
  switch (look) {
    case TPictureLook::Hot:
      return "#1f5fd6";
    case TPictureLook::Disabled:
      return "#b9b9c9";
    default:
      return "#4a4890";
  }
}

}  // namespace

QPixmap ShellPixmap(const QString& name, TPictureLook look, int side) {
  QByteArray svg = PictureSource(name);
  // The colour must be put in before rendering, since the placeholder is no valid SVG colour; a
  // drawing without it looks the same in all three looks.
  svg.replace("#COLOR#", LookColor(look));
  return Render(svg, QSize(side, side));
}

QIcon ShellIcon(const QString& name, int side) {
  QIcon icon;
  // Each look is added at single and double size, for 22 as 22 and 44 pixels, so that Qt has a
  // sharp one for high-density screens.
  for (int scale : {1, 2}) {
    icon.addPixmap(ShellPixmap(name, TPictureLook::Normal, side * scale), QIcon::Normal);
    icon.addPixmap(ShellPixmap(name, TPictureLook::Hot, side * scale), QIcon::Active);
    icon.addPixmap(ShellPixmap(name, TPictureLook::Disabled, side * scale), QIcon::Disabled);
  }
  return icon;
}

QPixmap PlainPixmap(const QString& name, QSize size) {
  return Render(PictureSource(name), size);
}

QToolButton* MakeImageButton(const QString& picture, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setIcon(ShellIcon(picture, 22));
  b->setIconSize(QSize(22, 22));
  b->setFixedSize(26, 26);
  b->setStyleSheet("QToolButton { border: none; background: transparent; }");
  return b;
}

void PaintWhite(QWidget* widget) {
  widget->setAutoFillBackground(true);
  QPalette white = widget->palette();
  white.setColor(QPalette::Window, Qt::white);
  widget->setPalette(white);
}

void NameForScreenReaders(QWidget* widget, const QString& hint) {
  widget->setAccessibleName(hint.section(',', 0, 0).trimmed());
  widget->setAccessibleDescription(hint);
}
