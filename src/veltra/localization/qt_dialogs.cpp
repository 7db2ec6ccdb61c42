/*
 * Maps an interface language name to a locale code and keeps at most one Qt base translator
 * installed, held in a static between calls so that the next call can replace it.
 */
#include "veltra/localization/qt_dialogs.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

#include "common/files.h"

std::string QtLanguageCode(std::string_view languageName) {
  static const struct {
    const char* name;
    const char* code;
  } kCodes[] = {{"French", "fr"},    {"Spanish", "es"},    {"Russian", "ru"},   {"German", "de"},
                {"Dutch", "nl"},     {"Swedish", "sv"},    {"Norwegian", "nb"}, {"Finnish", "fi"},
                {"Italian", "it"},   {"Portuguese", "pt"}, {"Polish", "pl"},    {"Czech", "cs"},
                {"Bulgarian", "bg"}, {"Romanian", "ro"},   {"Hungarian", "hu"}, {"Greek", "el"},
                {"Turkish", "tr"},   {"Swahili", "sw"},    {"Thai", "th"},      {"Malay", "ms"},
                {"Indonesian", "id"}};
  const std::string name = TrimBlanks(languageName);
  // Trimmed and compared without regard to case, so " french " gives "fr".
  for (const auto& c : kCodes)
    if (EqualIgnoringCase(name, c.name)) return c.code;
  return {};
}

bool ApplyQtTranslations(std::string_view languageName) {
  static std::unique_ptr<QTranslator> installed;
  // The old translator goes first, so an unknown language or a failed load below leaves Qt's
  // built-in English instead of the previous language.
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  const std::string code = QtLanguageCode(languageName);
  // With no code nothing is loaded; blank or "English" still counts as success, any other name as
  // failure.
  if (code.empty())
    return TrimBlanks(languageName).empty() ||
           EqualIgnoringCase(TrimBlanks(languageName), "English");
  auto translator = std::make_unique<QTranslator>();
  // For "fr" this finds a file such as qtbase_fr.qm.
  if (!translator->load(QLocale(QString::fromStdString(code)), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.get());
  // Qt does not take ownership of an installed translator, so the static must keep it alive.
  installed = std::move(translator);
  return true;
}
