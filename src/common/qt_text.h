#pragma once
// Library code page text <-> QString, at the widget boundary.
#include <QString>
#include <string>
#include <string_view>

QString ToQString(std::string_view text, int codePage);
std::string FromQString(const QString& text, int codePage);
// Paths are UTF-8 on this system whatever the library's code page.
QString PathToQString(const std::string& path);
std::string QStringToPath(const QString& path);
