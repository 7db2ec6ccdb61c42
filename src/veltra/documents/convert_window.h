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

 private:
  QLabel* patience_;
  QLabel* creating_;
  QLabel* file_;
  QProgressBar* running_;
};

// Events for TConversionStore::SetEvents that show a TfrmConvert over mainWindow for each
// batch, keep the windows painted while converters run, and hand status texts to status
// (translated). The window is closed at the end of the batch, also after an error.
TConversionEvents ConversionWindowEvents(QWidget* mainWindow,
                                         std::function<void(const QString&)> status = {});
