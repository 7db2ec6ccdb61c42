/*
 * Creates the process's one QApplication on the first call, with arguments that outlive it.
 */
#include <QApplication>

#include "library_fixture.h"

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "library_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}
