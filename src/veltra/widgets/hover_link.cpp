/*
 * Joins a picture button and a text label into one link that changes its look under the mouse, and
 * draws a strip of repeated pictures. Clicks on the button and on the rest of the link lead to the
 * same clicked signal. Changes of text, place or size end in LayOutParts, which alone positions
 * the two parts, while entering and leaving go through SetHot. The strip is independent of the
 * link.
 */
#include "veltra/widgets/hover_link.h"

#include <QMouseEvent>
#include <QPainter>

#include "veltra/widgets/pictures.h"

THoverLink::THoverLink(const QString& picture, bool hotImage, QWidget* parent)
    : QWidget(parent), picture_(picture), hotImage_(hotImage) {
  button_ = new QToolButton(this);
  button_->setAutoRaise(true);
  button_->setIconSize(QSize(22, 22));
  button_->setIcon(QIcon(ShellPixmap(picture_, TPictureLook::Normal, 44)));
  button_->setFixedSize(26, 26);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setStyleSheet("QToolButton { border: none; background: transparent; }");
  label_ = new QLabel(this);
  label_->setCursor(Qt::PointingHandCursor);
  // Lets mouse events on the text reach the link itself, whose mouseReleaseEvent turns them into
  // clicked. The button handles its own mouse events and is connected below.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(button_, &QToolButton::clicked, this, &THoverLink::clicked);
  setAttribute(Qt::WA_Hover);
  // Gives the label its resting font and colour before the first hover.
  SetHot(false);
}

void THoverLink::SetText(const QString& text) {
  label_->setText(text);
  // A screen reader names the picture button by what the label beside it says.
  button_->setAccessibleName(text.trimmed());
  label_->adjustSize();
  // Tells a surrounding layout that sizeHint has changed. The parts are then placed directly,
  // because the link's size may stay the same and bring no resizeEvent.
  updateGeometry();
  LayOutParts();
}

void THoverLink::SetHint(const QString& hint) {
  setToolTip(hint);
  button_->setToolTip(hint);
  button_->setAccessibleDescription(hint);
}

void THoverLink::Place(const QRect& button, const QRect& label) {
  // Only the rectangle around both counts; the parts are positioned anew inside it. A 26 by 26
  // button at 0,0 and a 60 by 16 label at 31,5 give a link of 91 by 26.
  setGeometry(button.united(label));
  LayOutParts();
}

QSize THoverLink::sizeHint() const {
  const QSize b = button_->size();
  const QSize l = label_->sizeHint();
  return QSize(b.width() + 5 + l.width(), qMax(b.height(), l.height()));
}

void THoverLink::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutParts();
}

// Button and label 5 pixels apart, each centred on the link's height.
void THoverLink::LayOutParts() {
  const QSize b = button_->size();
  // Taken from the text's wanted size, not the label's current one. In a link 30 high with the
  // button first, the button goes to y = 2 and the label to x = 31.
  const QSize l = label_->sizeHint();
  const int h = height();
  if (labelFirst_) {
    label_->setGeometry(0, (h - l.height()) / 2, l.width(), l.height());
    button_->move(l.width() + 5, (h - b.height()) / 2);
  } else {
    button_->move(0, (h - b.height()) / 2);
    label_->setGeometry(b.width() + 5, (h - l.height()) / 2, l.width(), l.height());
  }
}

void THoverLink::SetHot(bool hot) {
  hot_ = hot;
  if (hotImage_)
    button_->setIcon(
        QIcon(ShellPixmap(picture_, hot ? TPictureLook::Hot : TPictureLook::Normal, 44)));
  QFont font = label_->font();
  font.setItalic(hot);
  font.setUnderline(hot);
  label_->setFont(font);
  QPalette p = label_->palette();
  p.setColor(QPalette::WindowText, hot ? QColor(0, 0, 255) : QColor(0x33, 0x33, 0x66));
  label_->setPalette(p);
  // Italic text can need a different width, so the label is fitted again after the font change.
  label_->adjustSize();
}

void THoverLink::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  SetHot(true);
}

void THoverLink::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  SetHot(false);
}

void THoverLink::mouseReleaseEvent(QMouseEvent* event) {
  // The position is tested because a press that began on the link may be released outside it,
  // which cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

TBookStack::TBookStack(QWidget* parent) : QWidget(parent) {
  tile_ = PlainPixmap("bookstack");
  // Leaves two pixels free on each side, as the picture is drawn at x = 2.
  setFixedWidth(tile_.width() + 4);
}

void TBookStack::SetRaise(int pixels) {
  raise_ = pixels;
  update();
}

void TBookStack::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xE9, 0xE8, 0xF7));
  // A null pixmap has height 0, and the loop below would never advance.
  if (tile_.isNull()) return;
  // Starting above the top edge shifts the stack up by raise_. With raise_ 30, a picture 100 high
  // and a widget 250 high, pictures start at -30, 70, 170 and 270; what lies outside is clipped.
  for (int y = -raise_; y < height() + 100; y += tile_.height()) painter.drawPixmap(2, y, tile_);
}
