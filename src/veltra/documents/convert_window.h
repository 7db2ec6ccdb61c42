#pragma once
// The progress window of a conversion batch: a modal window over the main window that
// says which file is in work while the converters run.
#include <QDialog>
#include <QPointer>
#include <string>

#include "veltra/documents/conversion.h"

class QLabel;
class QProgressBar;

class TfrmConvert : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmConvert(QWidget* mainWindow);

  // The file in work, by its name, right-aligned.
  void SetFileName(const std::string& path);

  QLabel* PatienceLabel() const { return patience_; }
  QLabel* CreatingLabel() const { return creating_; }
  QLabel* FileLabel() const { return file_; }

 signals:
  // Escape or the window's close button: the reader wants the batch ended.
  void StopRequested();

 protected:
  void reject() override;

 private:
  QLabel* patience_;
  QLabel* creating_;
  QLabel* file_;
  QProgressBar* running_;
};

// Events for TConversionStore::SetEvents that show a TfrmConvert over mainWindow for each
// batch and hand status texts to status (translated). The window is closed at the end of the
// batch, also after an error. A batch may run on mainWindow's thread (the events are then
// pumped while converters run) or on a worker (what the window shows is then posted to
// mainWindow's thread, which stays free). Closing the window stops the batch and tells
// stopped, on mainWindow's thread.
TConversionEvents ConversionWindowEvents(QWidget* mainWindow,
                                         std::function<void(const QString&)> status = {},
                                         std::function<void()> stopped = {});
