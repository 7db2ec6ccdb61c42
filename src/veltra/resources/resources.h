#pragma once
// Files embedded in the program (translations, help pages and pictures, quotations,
// logos). Each has a name such as "STRINGS", "HELP_ID_1" or "LOGO_FRENCH"; names ignore
// case. In Qt's resource system they live at ":/veltra/bin/<name in lower case>".
#include <QString>
#include <string>
#include <string_view>

QString ProgramResourcePath(std::string_view name);
bool HasProgramResource(std::string_view name);
// The bytes of a resource; empty when it does not exist.
std::string ReadProgramResource(std::string_view name);
// Writes a resource to a file (folders created). False when the resource is missing or
// the file cannot be written.
bool SaveResourceToFile(std::string_view name, const std::string& path);
