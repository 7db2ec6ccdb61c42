#include "veltra/library/library_pictures.h"

#include <QtCore/qglobal.h>

void RegisterLibraryPictures() {
  // Once: the macro may not stand inside a namespace, and registering twice gains nothing.
  static const bool registered = [] {
    Q_INIT_RESOURCE(library_pictures);
    return true;
  }();
  (void)registered;
}
