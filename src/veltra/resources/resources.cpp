/*
 * Looks up files embedded through Qt's resource system and copies them out as bytes or to disk.
 */
#include "veltra/resources/resources.h"

#include <QFile>

#include "common/files.h"

QString ProgramResourcePath(std::string_view name) {
  return QStringLiteral(":/veltra/bin/") + QString::fromStdString(AsciiLower(name));
}

bool HasProgramResource(std::string_view name) {
  // An empty name would ask about the resource folder itself.
  return !name.empty() && QFile::exists(ProgramResourcePath(name));
}

std::string ReadProgramResource(std::string_view name) {
  if (name.empty()) return {};
  QFile file(ProgramResourcePath(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool SaveResourceToFile(std::string_view name, const std::string& path) {
  // Checked first because reading a missing resource gives empty bytes, which would be written as
  // an empty file.
  if (!HasProgramResource(name)) return false;
  return WriteWholeFile(path, ReadProgramResource(name));
}
