#include <QApplication>

#include "books/books_form.h"
#include "common/program_folder.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TForm1 form(ProgramFilePath());
  QObject::connect(&form, &TForm1::Finished, &app, &QApplication::quit, Qt::QueuedConnection);
  form.show();
  const int status = app.exec();
  // Scripts that run the installer learn that files are missing.
  return form.Failed() ? 1 : status;
}
