#include "veltra/widgets/focus_ring.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QPainter>

namespace {

constexpr int kWidth = 2;

}  // namespace

TFocusRing::TFocusRing(QWidget* window) : QWidget(window) {
  setObjectName("focusRing");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  qApp->installEventFilter(this);
}

TFocusRing::~TFocusRing() {
  qApp->removeEventFilter(this);
}

QWidget* TFocusRing::Framed(QWidget* focus) {
  for (QWidget* w = focus; w; w = w->parentWidget()) {
    if (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)) return w;
    if (w->isWindow()) break;
  }
  return focus;
}

void TFocusRing::Follow() {
  QWidget* focus = QApplication::focusWidget();
  QWidget* owner = parentWidget();
  if (!keyboard_ || !focus || focus == owner || focus->window() != owner || !focus->isVisible()) {
    target_ = nullptr;
    hide();
    return;
  }
  target_ = Framed(focus);
  const QRect area(target_->mapTo(owner, QPoint(0, 0)), target_->size());
  setGeometry(area.intersected(owner->rect()));
  raise();
  show();
  update();
}

bool TFocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::MouseFocusReason)
        keyboard_ = false;
      else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
               reason == Qt::ShortcutFocusReason)
        keyboard_ = true;
      Follow();
      break;
    }
    case QEvent::MouseButtonPress:
      if (keyboard_ && watched->isWidgetType() &&
          static_cast<QWidget*>(watched)->window() == parentWidget()) {
        keyboard_ = false;
        Follow();
      }
      break;
    case QEvent::FocusOut:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // Anything that moves the control or one of its parents moves the ring.
      if (target_ && watched != this && watched->isWidgetType() &&
          (watched == target_ || static_cast<QWidget*>(watched)->isAncestorOf(target_)))
        QMetaObject::invokeMethod(this, &TFocusRing::Follow, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TFocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Highlight), kWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.drawRect(
      QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
}
