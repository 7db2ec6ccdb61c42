/*
 * Lends tests one never-deleted QApplication, whose argc and argv must outlive it.
 */
#include "qt_app.h"

#include <QApplication>

QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "documents_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}
