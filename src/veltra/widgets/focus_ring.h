#pragma once
// A frame drawn over a window around the control that has the keyboard focus, whatever that
// control's style draws itself: after Tab the reader sees where typing goes. A mouse click
// hides it until the keyboard moves the focus again.
#include <QPointer>
#include <QWidget>

class TFocusRing : public QWidget {
  Q_OBJECT

 public:
  // Follows the focus inside window, which owns the ring.
  explicit TFocusRing(QWidget* window);
  ~TFocusRing() override;

  // The control the ring is drawn around, or null while it is hidden.
  QWidget* Target() const { return isVisible() ? target_.data() : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The control the ring goes round: a box's own editor counts as the box.
  static QWidget* Framed(QWidget* focus);
  void Follow();

  QPointer<QWidget> target_;
  bool keyboard_ = true;
};
