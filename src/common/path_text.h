#pragma once
// Paths are the system's bytes (normally UTF-8), never text of the library code page. These
// are the only conversions a path takes on its way to Qt, to a URL or into the settings file.
#include <QString>
#include <QUrl>
#include <QVariant>
#include <string>
#include <string_view>

// True when the bytes are whole, valid UTF-8 (ASCII included).
bool IsUtf8(std::string_view bytes);

// For widgets and Qt's file functions. A name that is not UTF-8 shows its bad bytes as
// U+FFFD; keep the bytes themselves wherever the path is used again.
QString PathToQString(const std::string& path);
std::string QStringToPath(const QString& path);

// "file://" URLs that carry every byte of the path, UTF-8 or not, and back.
QUrl PathToUrl(const std::string& path);
std::string UrlToPath(const QUrl& url);

// Byte-wise path arithmetic, for names Qt's QString cannot carry. CleanPath drops "." and
// empty parts and resolves ".." ("/a/./b/../c/" -> "/a/c"); RelativePath gives path as seen
// from folder ("/x/Lib/En", "/x/Shelf" -> "../../Shelf"), both absolute.
std::string CleanPath(std::string_view path);
std::string RelativePath(std::string_view folder, std::string_view path);

// A settings value: UTF-8 is stored as text, so the file reads as written; other bytes
// (code page text, a name that is not UTF-8) as a byte array. Both come back unchanged.
QVariant BytesToSettingValue(std::string_view bytes);
std::string SettingValueToBytes(const QVariant& value);
