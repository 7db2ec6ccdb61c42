/*
 * Builds the progress dialog of a conversion batch and the set of callbacks that drives it. The
 * callbacks share one heap-held state, a window pointer and a stop flag, so they work after the
 * function that made them has returned. Window work goes to the main window's thread, directly or
 * by a posted call, while the stop flag is atomic and read from whichever thread runs the batch.
 * Closing the dialog sets the flag, which the batch sees the next time it asks whether to stop.
 */
#include "veltra/documents/convert_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/localization/translations.h"
#include "veltra/widgets/pictures.h"

namespace {

// The narrow strip on the left: the book stack, repeated downwards.
class TBookStrip : public QWidget {
 public:
  explicit TBookStrip(QWidget* parent) : QWidget(parent), tile_(PlainPixmap("bookstack")) {
    setFixedWidth(tile_.isNull() ? 24 : tile_.width());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (tile_.isNull()) return;
    // The null check above is also what lets this loop end: a null pixmap has height 0, so y would
    // never grow.
    for (int y = 0; y < height(); y += tile_.height()) painter.drawPixmap(0, y, tile_);
  }

 private:
  QPixmap tile_;
};

}  // namespace

TfrmConvert::TfrmConvert(QWidget* mainWindow) : QDialog(mainWindow) {
  setObjectName("frmConvert");
  setWindowTitle("Converting documents...");
  // Window systems here do not let a program move its main window off the screen; a modal
  // window over it keeps the reader out of the main window just the same.
  setWindowModality(Qt::WindowModal);
  PaintWhite(this);

  QFont font("Times New Roman");
  patience_ = new QLabel(Translate("Please be patient."), this);
  creating_ =
      new QLabel(Translate("[veltra] is creating a text version of some of your files."), this);
  file_ = new QLabel("( DocumentA )", this);
  file_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  file_->setContentsMargins(0, 0, 20, 0);
  for (QLabel* label : {patience_, creating_, file_}) label->setFont(font);
  QFont bold = font;
  bold.setBold(true);
  patience_->setFont(bold);

  auto* picture = new QLabel(this);
  picture->setPixmap(PlainPixmap("logo", QSize(48, 48)));
  running_ = new QProgressBar(this);
  running_->setRange(0, 0);  // runs for as long as the batch does
  running_->setTextVisible(false);

  auto* text = new QVBoxLayout;
  auto* head = new QHBoxLayout;
  head->addWidget(picture);
  auto* words = new QVBoxLayout;
  words->addWidget(patience_);
  words->addWidget(creating_);
  head->addLayout(words, 1);
  text->addLayout(head);
  text->addWidget(running_);
  text->addWidget(file_);
  auto* all = new QHBoxLayout(this);
  all->setContentsMargins(0, 0, 0, 0);
  all->addWidget(new TBookStrip(this));
  auto* margin = new QVBoxLayout;
  margin->setContentsMargins(12, 12, 0, 12);
  margin->addLayout(text);
  all->addLayout(margin, 1);
  setMinimumWidth(420);
  adjustSize();

  if (mainWindow) {
    const QRect frame = mainWindow->geometry();
    // The dialog's middle goes a third of the way into the main window. For a main window at (0,
    // 0) of 1200 x 900 and a dialog of 420 x 150, the centre is (400, 300) and the corner (190,
    // 225). The size has to be settled by adjustSize first.
    const QPoint centre(frame.left() + frame.width() / 3, frame.top() + frame.height() / 3);
    move(centre - QPoint(width() / 2, height() / 2));
  }
}

void TfrmConvert::SetFileName(const std::string& path) {
  file_->setText(PathToQString(FileNameOf(path)));
  // Paints at once, because a batch on this same thread may not get back to the event loop soon.
  file_->repaint();
}

void TfrmConvert::reject() {
  // Only closing by the reader comes through here; the hide at the end of a batch does not, so a
  // normal end never asks for a stop.
  emit StopRequested();
  QDialog::reject();
}

TConversionEvents ConversionWindowEvents(QWidget* mainWindow,
                                         std::function<void(const QString&)> status,
                                         std::function<void()> stopped) {
  struct TState {
    QPointer<TfrmConvert> window;  // touched on mainWindow's thread only
    std::atomic<bool> stop{false};
  };
  // Each callback holds a share of the state, which lives as long as the last of them. mainWindow
  // must not be null here, though the dialog itself accepts that.
  auto state = std::make_shared<TState>();
  QThread* windowThread = mainWindow->thread();
  auto onWindowThread = [=](std::function<void()> show) {
    if (QThread::currentThread() == windowThread)
      show();
    else
      QMetaObject::invokeMethod(mainWindow, std::move(show), Qt::QueuedConnection);
  };
  TConversionEvents events;
  events.batchStarted = [=](int) {
    // Cleared at once on the batch's own thread, not in the posted call, so a stop left from the
    // previous batch cannot end this one.
    state->stop = false;
    onWindowThread([=] {
      delete state->window.data();
      state->window = new TfrmConvert(mainWindow);
      QObject::connect(state->window, &TfrmConvert::StopRequested, mainWindow, [=] {
        state->stop = true;
        if (stopped) stopped();
      });
      state->window->show();
    });
  };
  events.fileStarted = [=](const std::string& source) {
    // The capture copies source, so a posted call still has the name after the batch has moved on.
    onWindowThread([=] {
      if (state->window) state->window->SetFileName(source);
    });
  };
  // A worker has nothing to pump: the window's thread paints on its own.
  events.pump = [=] {
    if (QThread::currentThread() == windowThread) QApplication::processEvents();
  };
  events.stopping = [=] { return state->stop.load(); };
  events.batchFinished = [=] {
    onWindowThread([=] {
      if (!state->window) return;
      state->window->hide();
      state->window->deleteLater();
      state->window.clear();
    });
  };
  if (status)
    events.status = [=](const std::string& text) {
      onWindowThread([=] { status(Translate(text)); });
    };
  return events;
}
