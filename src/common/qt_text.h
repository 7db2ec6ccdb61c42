#pragma once
// Library code page text <-> QString, at the widget boundary.
#include <QString>
#include <string>
#include <string_view>

#include "common/path_text.h"

QString ToQString(std::string_view text, int codePage);
std::string FromQString(const QString& text, int codePage);
