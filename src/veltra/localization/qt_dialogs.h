#pragma once
// Qt's own dialogs and standard buttons (Save As, Look in, Cancel) speak the interface
// language, from the Qt translations the system has installed.
#include <string>
#include <string_view>

// The locale code of an interface language ("French" -> "fr"); empty for English and for
// languages without one.
std::string QtLanguageCode(std::string_view languageName);

// Replaces Qt's translation by the one of the language; English removes it. Returns false
// when the system has no Qt translation for the language (Qt then speaks English).
bool ApplyQtTranslations(std::string_view languageName);
