#include <QApplication>

#include "veltra/shell/veltra_app.h"
#include "veltra/widgets/pictures.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Veltra");
  QApplication::setOrganizationName("Korvanta");
  QApplication::setApplicationVersion("218");
  QApplication::setWindowIcon(QIcon(ShellPixmap("bookshelves", TPictureLook::Normal, 64)));
  QStringList arguments = QApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();
  return RunVeltra(app, arguments);
}
