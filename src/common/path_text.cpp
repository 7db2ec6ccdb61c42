#include "common/path_text.h"

#include <QByteArray>

#include "common/code_pages.h"

bool IsUtf8(std::string_view bytes) {
  bool high = false, bad = false;
  return Utf8Prefix(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), high,
                    bad) == bytes.size();
}

QString PathToQString(const std::string& path) {
  return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

std::string QStringToPath(const QString& path) {
  return path.toUtf8().toStdString();
}

QUrl PathToUrl(const std::string& path) {
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::string UrlToPath(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
  return QByteArray::fromPercentEncoding(encoded).toStdString();
}

QVariant BytesToSettingValue(std::string_view bytes) {
  if (IsUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string SettingValueToBytes(const QVariant& value) {
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  const QString text = value.toString();
  // Files written before values were stored this way hold each byte as one character, so a
  // UTF-8 path reads back encoded twice ("RÃ©fÃ©rence"); such a value is taken as its bytes.
  bool wide = false, high = false;
  for (const QChar c : text) {
    wide = wide || c.unicode() > 0xFF;
    high = high || c.unicode() >= 0x80;
  }
  if (high && !wide) {
    const QByteArray bytes = text.toLatin1();
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (IsUtf8(view)) return std::string(view);
  }
  return text.toUtf8().toStdString();
}
