/*
 * Shows the installer's progress and writes the whole collection from the window's own thread. The
 * constructor builds the widgets and starts a 500 ms timer, whose first timeout runs the
 * installation file by file, with events processed before each file so that the window repaints
 * and a close is noticed. started_ limits the work to one run, closing_ ends it between files, and
 * failed_ carries the outcome to Failed(). A one-second pause follows unless the window is
 * closing, then Finished() and close().
 */
#include "books/books_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QPainter>
#include <QSvgRenderer>

#include "books/books_install.h"

namespace {

QPixmap LogoPicture() {
  QSvgRenderer svg(QStringLiteral(":/books/logo.svg"));
  QPixmap picture(64, 64);
  // A new QPixmap has undefined pixels, so it is filled before the drawing; white matches the
  // window's background.
  picture.fill(Qt::white);
  QPainter painter(&picture);
  svg.render(&painter);
  return picture;
}

}  // namespace

TForm1::TForm1(std::string programPath, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      programPath_(std::move(programPath)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Veltra Books Collection "));
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  QFont arial(QStringLiteral("Arial"));
  arial.setPointSize(9);
  setFont(arial);
  resize(524, 91);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(10, 8);

  prog = new QProgressBar(this);
  prog->setObjectName(QStringLiteral("prog"));
  prog->setRange(0, 100);
  prog->setValue(0);
  prog->setTextVisible(false);
  prog->setGeometry(12, 34, 345, 23);

  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));

  Label3 = new QLabel(this);
  Label3->setObjectName(QStringLiteral("Label3"));
  QFont smaller = arial;
  smaller.setPointSize(8);
  Label3->setFont(smaller);
  QPalette navy = Label3->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  Label3->setPalette(navy);
  Label3->move(10, 70);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(LogoPicture());
  // 524 - 76 = 448 leaves the 64-pixel picture the same 12-pixel right margin that FormActivate
  // keeps.
  Image1->move(width() - 76, 8);

  SetLabel(Label1, QStringLiteral("Decompressing Books Collection"));
  SetLabel(Label2, QStringLiteral(" 0%"));
  SetLabel(Label3, QString());

  startup = new QTimer(this);
  startup->setObjectName(QStringLiteral("startup"));
  startup->setInterval(500);
  connect(startup, &QTimer::timeout, this, &TForm1::startupTimer);
  startup->start();
}

// No layout manages these labels, so each must be resized to its new text or a longer one would be
// cut off.
void TForm1::SetLabel(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Some platforms never activate a window that nobody clicked; lay it out anyway.
  FormActivate();
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The event also comes when the window loses activation; only gaining it lays the window out.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TForm1::FormActivate() {
  setWindowTitle(QString::fromStdString(InstallerCaption(programPath_)));
  Image1->adjustSize();
  Image1->update();
  // The start texts only before the run: coming back to the window must not blank the
  // progress it shows.
  if (!started_) {
    SetLabel(Label1, QStringLiteral("Decompressing Books Collection"));
    SetLabel(Label3, QString());
    SetLabel(Label2, QStringLiteral(" 0%"));
  }
  // Label1's top offset serves again as the bottom margin: with Label3 at 70 and, say, 14 high,
  // the height is 70 + 14 + 8 = 92.
  const int clientHeight = Label3->y() + Label3->height() + Label1->y();
  const int clientWidth =
      Image1->width() + std::max(prog->width(), Label1->width()) + 30 + Label2->width() + 48;
  setFixedSize(clientWidth, clientHeight);
  Image1->move(clientWidth - Image1->width() - 12, Image1->y());
  Label2->move(prog->x() + prog->width() + 5, prog->y() + (prog->height() - Label2->height()) / 2);
}

void TForm1::startupTimer() {
  Image1->update();
  // The timer repeats, and RunInstallation processes events, so a timer left running could fire
  // again in the middle of the run.
  startup->stop();
  if (started_) return;
  started_ = true;
  try {
    RunInstallation();
    SetLabel(Label3, QStringLiteral(" Decompression Complete "));
  } catch (...) {
    // Out of memory and the like: nothing more can be written; end as after a failure.
    failed_ = true;
  }
  if (!closing_) WaitProcessingMessages(1000);
  emit Finished();
  close();
}

void TForm1::RunInstallation() {
  TBooksInstaller installer;
  // A collection that would fill the disk is not started: half a library helps no one.
  if (!installer.Open(programPath_) || !installer.FitsOnDisk()) {
    failed_ = true;
    return;
  }
  const int n = installer.Count();
  for (int i = 0; i < n && !closing_; ++i) {
    // Counts the file about to be written: with four files the bar shows 25 during the first and
    // 100 during the last.
    prog->setValue(PercentDone(i, n));
    SetLabel(Label2, QString::number(prog->value()) + QLatin1Char('%'));
    SetLabel(Label1, QStringLiteral("Decompressing Books Collection,  %1 of %2").arg(i + 1).arg(n));
    SetLabel(Label3, QString::fromStdString(installer.FileLabel(i)));
    QCoreApplication::processEvents();
    // The events just processed may have included a close; without this second check one more file
    // would be written.
    if (closing_) break;
    // Only Failed ends the run; files already present and refused lines are passed over.
    if (installer.Install(i) == TBooksInstaller::TStep::Failed) {
      failed_ = true;
      break;
    }
  }
}

void TForm1::WaitProcessingMessages(int milliseconds) {
  QEventLoop loop;
  // With the local loop as its context, the timer ends this wait only and not the application's
  // own loop.
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing mid-run stops after the current file; the next run completes the collection.
  closing_ = true;
  QWidget::closeEvent(event);
}
