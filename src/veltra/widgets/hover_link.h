#pragma once
// Small pieces of the main window: a picture button with a label that light up together
// while the mouse is over either, and the tiled book-stack strip.
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

class THoverLink : public QWidget {
  Q_OBJECT

 public:
  // picture: a name of the picture set; hotImage false keeps the picture as it is.
  THoverLink(const QString& picture, bool hotImage, QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString Text() const { return label_->text(); }
  void SetHint(const QString& hint);
  QToolButton* Button() const { return button_; }
  QLabel* Label() const { return label_; }
  bool IsHot() const { return hot_; }
  // Width of the button alone and of the label alone, for the bar's arithmetic.
  QSize ButtonSize() const { return button_->size(); }
  QSize LabelSize() const { return label_->sizeHint(); }
  // Places the link over the button's and the label's spots (relative to the parent).
  void Place(const QRect& button, const QRect& label);
  QSize sizeHint() const override;
  // Label first, then the button (the purchase link reads "Purchase this Book [cart]").
  void SetLabelFirst(bool on) { labelFirst_ = on; }

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOutParts();
  void SetHot(bool hot);
  QToolButton* button_;
  QLabel* label_;
  QString picture_;
  bool hotImage_;
  bool hot_ = false;
  bool labelFirst_ = false;
};

class TBookStack : public QWidget {
  Q_OBJECT

 public:
  explicit TBookStack(QWidget* parent = nullptr);
  // The tiles start this many pixels above the strip, under the logo panel.
  void SetRaise(int pixels);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap tile_;
  int raise_ = 0;
};
