#pragma once
// A panel that paints a two-colour gradient and thin border lines.
#include <QColor>
#include <QFrame>
#include <QImage>
#include <vector>

enum TGradientType { gtHorizontal, gtVertical, gtNone };
enum TBorderSide { bsTop = 1, bsBottom = 2, bsRight = 4, bsLeft = 8 };

struct TGradientSpec {
  QColor startColor{206, 204, 255};
  QColor endColor{Qt::white};
  QColor panelColor{206, 204, 255};
  QColor borderColor{206, 204, 255};
  int middle = 50;  // percent of the extent where the colour is half-way
  TGradientType gradient = gtHorizontal;
  int borderSides = 0;  // TBorderSide flags
};

struct TGradientLine {
  int position;
  int width;
  QColor color;
};
// The lines of a gradient over an extent of `extent` pixels, in drawing order.
std::vector<TGradientLine> GradientLines(int extent, const TGradientSpec& spec);
QColor GradientColorAt(int position, int extent, const TGradientSpec& spec);
// Paints the whole panel picture into image (panel colour, gradient lines, borders).
void PaintGradient(QImage& image, const TGradientSpec& spec);

class TlxGradientPanel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QColor GradientStartColor READ GradientStartColor WRITE SetGradientStartColor)
  Q_PROPERTY(QColor GradientEndColor READ GradientEndColor WRITE SetGradientEndColor)
  Q_PROPERTY(int GradientMiddle READ GradientMiddle WRITE SetGradientMiddle)
  Q_PROPERTY(QColor BorderColor READ BorderColor WRITE SetBorderColor)

 public:
  explicit TlxGradientPanel(QWidget* parent = nullptr);

  QColor GradientStartColor() const { return spec_.startColor; }
  void SetGradientStartColor(const QColor& c);  // also the panel colour
  QColor GradientEndColor() const { return spec_.endColor; }
  void SetGradientEndColor(const QColor& c);
  int GradientMiddle() const { return spec_.middle; }
  void SetGradientMiddle(int percent);
  TGradientType Gradient() const { return spec_.gradient; }
  void SetGradient(TGradientType g);
  int BorderSides() const { return spec_.borderSides; }
  void SetBorderSides(int sides);
  QColor BorderColor() const { return spec_.borderColor; }
  void SetBorderColor(const QColor& c);
  QColor PanelColor() const { return spec_.panelColor; }
  void SetPanelColor(const QColor& c);
  const TGradientSpec& Spec() const { return spec_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TGradientSpec spec_;
  QImage buffer_;
};
