/*
 * Carries paths as raw bytes between the file system, Qt, URLs and settings, and does path
 * arithmetic on them. URLs escape the bytes and so keep them exact, while a QString cannot hold
 * bytes that are not UTF-8. CleanPath and RelativePath both build on the parts PathParts yields.
 */
#include "common/path_text.h"

#include <QByteArray>
#include <vector>

#include "common/code_pages.h"

bool IsUtf8(std::string_view bytes) {
  bool high = false, bad = false;
  // A sequence cut off at the end leaves bad clear, so the count is compared with the full length
  // instead.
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
  // The path is still percent-encoded here and so plain ASCII: Latin-1 loses nothing, and bytes
  // that are not UTF-8 come back from their escapes.
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
  return QByteArray::fromPercentEncoding(encoded).toStdString();
}

namespace {

std::vector<std::string> PathParts(std::string_view path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      // A leading ".." stays in a relative path ("../../a") but is dropped at the root, so "/../a"
      // yields just "a".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!path.starts_with('/'))
        parts.emplace_back(part);
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    at = end + 1;
  }
  return parts;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::string out = path.starts_with('/') ? "/" : "";
  for (const std::string& part : PathParts(path)) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out.empty() ? "." : out;
}

std::string RelativePath(std::string_view folder, std::string_view path) {
  const std::vector<std::string> from = PathParts(folder), to = PathParts(path);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string out;
  for (size_t i = common; i < from.size(); ++i) out += "../";
  for (size_t i = common; i < to.size(); ++i) out += to[i] + "/";
  // Both loops end each part with "/", so one is left over; equal folders leave out empty.
  if (!out.empty()) out.pop_back();
  return out.empty() ? "." : out;
}

QVariant BytesToSettingValue(std::string_view bytes) {
  if (IsUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string SettingValueToBytes(const QVariant& value) {
  // Going through toString would decode the array as UTF-8 and lose its invalid bytes.
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  return value.toString().toUtf8().toStdString();
}
