#pragma once
// The installer's one window: shows the progress while the collection is written, then
// closes by itself.
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <string>

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // programPath: the installer's own program file, which carries the collection.
  explicit TForm1(std::string programPath, QWidget* parent = nullptr);

  QLabel* Label1;
  QProgressBar* prog;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Image1;
  QTimer* startup;

  // Whether the run failed: no collection could be read, or a file could not be written.
  bool Failed() const { return failed_; }

 signals:
  // The run is over (after the closing pause); the program ends on it.
  void Finished();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormActivate();
  void startupTimer();
  void RunInstallation();
  void SetLabel(QLabel* label, const QString& text);
  // Keeps the window alive while waiting.
  void WaitProcessingMessages(int milliseconds);

  std::string programPath_;
  bool started_ = false;
  bool closing_ = false;
  bool failed_ = false;
};
