/*
 * Converts library text to QString and back, with UTF-8 as the step between.
 */
#include "common/qt_text.h"

#include "common/code_pages.h"

QString ToQString(std::string_view text, int codePage) {
  const std::string utf8 = CodePageToUtf8(text, codePage);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromQString(const QString& text, int codePage) {
  const QByteArray utf8 = text.toUtf8();
  // The view points into utf8, which must live until the call returns.
  return Utf8ToCodePage(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                        codePage);
}
