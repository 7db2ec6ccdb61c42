/*
 * Supplies the word lists that query reading relies on, and the tests that use them. A profile
 * begins as the English one, takes its case table from the language name, and then has single
 * lists replaced from the INI file. Stemming removes at most one suffix, chosen by list order, so
 * the order of the entries is part of the behaviour.
 */
#include "veltra/engine/language_profile.h"

#include <fstream>

#include "common/files.h"

TLanguageProfile TLanguageProfile::English() {
  TLanguageProfile p;
  p.Language = "English";
  p.CommonWords =
      "the of and to in that was it he his which not with had as be for by on this from have "
      "at all are but they him or one who you her their were no man there an them we my what "
      "so will me when i a ";
  // Longer endings must precede the shorter ones they contain: "ings" and "es" would never be
  // reached after "s".
  p.Suffixes = "'s es ings est led ed er ing ly eth th  n't 've ous ing e ce s ";
  p.Vowels = "AEIOUYaeiouy";
  p.Abbreviations =
      " a acct approx appt apr apt assoc asst ave avg b c co cont corp ct d defn dept dr e "
      "equip esp est etc excl ext f ft g gov govt h hr hrs ib ibid in inc int j jr k l lit ln m "
      "max mi misc mun n nat natl ne neg no norm nos o obj org orig p pl pos prev proj psi q "
      "qty r rd rec rel req reqd resp rev s sci se spec specif sq sr st subj sw t temp tot u "
      "univ USA Mon Tues Wed Thur Fri Sat Sun Jan Feb Mar Apr Jun Jul Aug Sept Oct Nov Dec Mr "
      "Ms Mrs Mons Dr Prof Sir Messr v var vs w x y z hr is vol mt Mt";
  return p;
}

std::string LanguageProfilePath(const std::string& libraryFolder) {
  return WithTrailingSlash(libraryFolder) + "language.ini";
}

TLanguageProfile LoadLanguageProfile(std::string_view language, const std::string& iniPath) {
  TLanguageProfile p = TLanguageProfile::English();
  p.Language = TrimBlanks(language);
  if (p.Language.empty()) p.Language = "English";
  // Set before any early return, so the language gets its case table even without a profile file.
  p.Case = &CaseTableForLibrary(p.Language);
  if (EqualIgnoringCase(p.Language, "English") || iniPath.empty()) return p;
  std::ifstream in(iniPath, std::ios::binary);
  if (!in) return p;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string t = TrimBlanks(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      // Any other section header switches reading off again, so keys count only below
      // "[Language]".
      inSection = t.back() == ']' && EqualIgnoringCase(t.substr(1, t.size() - 2), "Language");
      continue;
    }
    const size_t eq = t.find('=');
    // The first "=" splits the line, so a value may itself contain one. A key given twice keeps
    // its later value.
    if (!inSection || eq == std::string::npos) continue;
    const std::string key = TrimBlanks(t.substr(0, eq));
    const std::string value = TrimBlanks(t.substr(eq + 1));
    // The lists are matched with blanks around their words, so keep them padded.
    if (EqualIgnoringCase(key, "CommonWords"))
      p.CommonWords = value + " ";
    else if (EqualIgnoringCase(key, "Suffixes"))
      p.Suffixes = value + " ";
    else if (EqualIgnoringCase(key, "Vowels"))
      p.Vowels = value;
    else if (EqualIgnoringCase(key, "Abbreviations"))
      p.Abbreviations = " " + value;
  }
  return p;
}

std::string EndsWithSuffix(std::string_view w, const TLanguageProfile& profile) {
  const std::string_view list = profile.Suffixes;
  size_t i = 0;
  while (i < list.size()) {
    // Without a further blank the item runs to the end of the list, so the last suffix needs no
    // padding.
    const size_t j = std::min(list.find(' ', i), list.size());
    const std::string_view item = list.substr(i, j - i);
    if (!item.empty() && item.size() < w.size() && w.ends_with(item)) return std::string(item);
    i = j + 1;
  }
  return {};
}

// "walking" loses "ing" and gives "walk". "boxes" stays whole: "es" is found first and would leave
// 3 characters, and the later "s" is not tried.
std::string StemWord(std::string_view w, const TLanguageProfile& profile) {
  if (w.size() > 3) {
    const std::string suffix = EndsWithSuffix(w, profile);
    if (!suffix.empty() && w.size() - suffix.size() > 3)
      return std::string(w.substr(0, w.size() - suffix.size()));
  }
  return std::string(w);
}

bool IsCommonWord(std::string_view w, const TLanguageProfile& profile) {
  // An empty word becomes a lone blank, which a padded list contains, so it counts as common;
  // ParseQuery drops empty words this way.
  return profile.CommonWords.find(TrimBlanks(w) + " ") != std::string::npos;
}
