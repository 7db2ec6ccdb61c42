#pragma once
// The word lists of a library's language.
#include <string>
#include <string_view>

#include "common/code_pages.h"

struct TLanguageProfile {
  std::string Language = "English";
  std::string CommonWords;
  std::string Suffixes;
  std::string Vowels;
  std::string Abbreviations;
  // The case of the letters of the library's code page, picked by the language name.
  const TCaseTable* Case = &WesternCaseTable();

  static TLanguageProfile English();
};

// The profile of a language: the English lists, replaced key by key from an INI file
// (section "Language", keys "CommonWords", "Suffixes", "Vowels", "Abbreviations") when
// iniPath names a readable file. English never reads a file.
TLanguageProfile LoadLanguageProfile(std::string_view language, const std::string& iniPath);
// Where a library keeps its profile file: "<library folder>language.ini".
std::string LanguageProfilePath(const std::string& libraryFolder);

// The first suffix of the profile, in list order, that is shorter than w and ends it;
// empty when there is none.
std::string EndsWithSuffix(std::string_view w, const TLanguageProfile& profile);
// w without one suffix, unless that would leave 3 characters or fewer.
std::string StemWord(std::string_view w, const TLanguageProfile& profile);
// The trimmed w plus a blank occurs in the common-word list (a substring test).
bool IsCommonWord(std::string_view w, const TLanguageProfile& profile);
