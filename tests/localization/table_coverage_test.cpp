// Every text the program hands to the translation step has an entry with a translation in
// each of the seven languages the table carries, and every count template has its plural
// forms. The texts are found by reading the program's sources, so a text added anywhere
// without its entry fails here, named with the file it came from.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "veltra/localization/translations.h"

namespace {

namespace fs = std::filesystem;

const char* const kCarried[] = {"French", "Spanish", "Russian",   "German",
                                "Dutch",  "Italian", "Portuguese"};

// The C++ string literals at the start of text, adjacent ones joined; empty when text does
// not start with one.
std::string LeadingLiterals(std::string_view text, bool* found = nullptr) {
  std::string out;
  std::size_t i = 0;
  bool any = false;
  while (true) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '"') break;
    any = true;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        ++i;
        out += text[i] == 'n' ? '\n' : text[i] == 't' ? '\t' : text[i];
      } else {
        out += text[i];
      }
    }
    ++i;
  }
  if (found) *found = any;
  return out;
}

// Every literal (adjacent ones joined) in a piece of source.
std::vector<std::string> AllLiterals(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = text.find('"'); i != std::string_view::npos;) {
    std::size_t end = i + 1;
    while (true) {  // to the end of this run of adjacent literals
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      std::size_t next = end + 1;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
      if (next < text.size() && text[next] == '"') {
        end = next + 1;
        continue;
      }
      break;
    }
    out.push_back(LeadingLiterals(text.substr(i, end + 1 - i)));
    i = text.find('"', end + 1);
  }
  return out;
}

struct TUse {
  std::string text;
  std::string where;  // file:line
  bool counted = false;
};

// The calls that translate their first argument. "t" is the captions' shorthand inside
// the translation unit itself.
// (The character before the name keeps "\t(" inside a literal out.)
const std::regex kCall(
    R"((?:^|[^\\\w])(Translate|TranslateToAnsi|TranslateCounts|TranslateCountsToAnsi|Tr|TrCounts|t)\()");

// Caption tables: English captions kept as data and translated where they are shown. A
// new table of captions needs a row here (file name ending, and a pattern whose first
// group holds the literal or the list of literals).
struct TCaptionTable {
  const char* file;
  const char* pattern;
};
const TCaptionTable kCaptionTables[] = {
    // menu items that carry their English caption and translate it when the menu opens
    {"", R"(setData\(\s*(?:QStringLiteral|QString::fromLatin1)\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))"},
    // the Resources menu's items
    {"shell/main_form.cpp", R"(for \(const char\* item :\s*\{([^}]*)\})"},
    // the options and their menu captions
    {"shell/app_state.cpp", R"(\{\s*\d+,\s*(?:nullptr|"[^"]*"),\s*("[^"]*"))"},
    // highlight styles and text sizes of the Options menu
    {"documents/display_options.cpp", R"(\{\s*("[^"]*"),\s*"[^"]*",\s*"[^"]*"\s*\})"},
    {"documents/display_options.cpp", R"(kCaptions\[\] = \{([^}]*)\})"},
    // the Resources menu's items, named once as constants
    {"online/online_menu.cpp", R"(constexpr const char\* k\w+ = ("[^"]*");)"},
    // the conversion's status lines, translated by the window
    {"documents/conversion.cpp", R"(\bstatus\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))"},
    // and the line for a converter that is missing, the last of its arguments
    {"documents/conversion.cpp", R"(\bconverter\([^;]*?((?:\s*"(?:[^"\\]|\\.)*")+)\s*\);)"},
};

int LineOf(const std::string& text, std::size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

std::vector<TUse> TextsTheProgramTranslates() {
  std::vector<TUse> uses;
  const fs::path root = fs::path(VELTRA_SOURCE_DIR) / "src" / "veltra";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string source = buffer.str();
    const std::string name = fs::relative(entry.path(), root).generic_string();
    auto add = [&](const std::string& text, std::size_t at, bool counted) {
      uses.push_back({text, name + ":" + std::to_string(LineOf(source, at)), counted});
    };
    for (auto it = std::sregex_iterator(source.begin(), source.end(), kCall);
         it != std::sregex_iterator(); ++it) {
      const std::size_t after = static_cast<std::size_t>(it->position(0) + it->length(0));
      bool literal = false;
      const std::string text = LeadingLiterals(std::string_view(source).substr(after), &literal);
      // Declarations ("QString Translate(std::string_view text)") pass no literal.
      if (literal)
        add(text, static_cast<std::size_t>(it->position(0)),
            (*it)[1].str().find("Counts") != std::string::npos);
    }
    for (const TCaptionTable& table : kCaptionTables) {
      if (!std::string_view(name).ends_with(table.file)) continue;
      const std::regex pattern(table.pattern);
      for (auto it = std::sregex_iterator(source.begin(), source.end(), pattern);
           it != std::sregex_iterator(); ++it)
        for (const std::string& text : AllLiterals((*it)[1].str()))
          add(text, static_cast<std::size_t>(it->position(0)), false);
    }
  }
  return uses;
}

// Texts made of tokens alone ("[veltra]") need no entry.
bool NeedsEntry(const std::string& text) {
  static const std::regex tokens(R"((\[[a-z]+\]|/n|\s)*)");
  return !std::regex_match(text, tokens);
}

class TableCoverage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(table.LoadTranslations("STRINGS"));
    uses = TextsTheProgramTranslates();
  }
  int LanguageNumber(const char* name) const {
    for (std::size_t i = 0; i < table.Languages().size(); ++i)
      if (table.Languages()[i].name == name) return static_cast<int>(i);
    return -1;
  }
  TlxTranslations table;
  std::vector<TUse> uses;
};

TEST_F(TableCoverage, TheSourceScanFindsTheKnownKinds) {
  // A scan that finds nothing would pass everything below.
  std::set<std::string> texts;
  for (const TUse& use : uses) texts.insert(use.text);
  for (const char* known :
       {"Open Current Document", "Generate List of all Books in Library",
        "Check Online for Updates", "Show Fly-over Popups", "Very Small", "Bold, Underlined ",
        "PDF files need pdftotext (Debian package poppler-utils).",
        "Found [x] [sentence] in [y] [document]", "Search Panel",
        "Could not communicate with the [veltra] server, you may have a "
        "software firewall (such as ZoneAlarm) blocking Veltra."})
    EXPECT_TRUE(texts.count(known)) << "the scan missed \"" << known << "\"";
  EXPECT_GT(texts.size(), 120u);
}

TEST_F(TableCoverage, EveryTranslatedTextHasAnEntryInEveryLanguage) {
  std::map<std::string, std::vector<std::string>> missing;  // text -> what is wanted
  std::map<std::string, std::string> where;
  for (const TUse& use : uses) {
    if (!NeedsEntry(use.text)) continue;
    const int slot = table.EntryOf(use.text);
    std::vector<std::string> wanted;
    if (slot < 0) {
      wanted.push_back("no entry");
    } else {
      for (const char* language : kCarried) {
        const int n = LanguageNumber(language);
        if (n < 0 || table.Languages()[n].texts[slot].trimmed().isEmpty())
          wanted.push_back(language);
      }
    }
    if (!wanted.empty() && !missing.count(use.text)) {
      missing[use.text] = wanted;
      where[use.text] = use.where;
    }
  }
  std::string report;
  for (const auto& [text, wanted] : missing) {
    report += "  \"" + text + "\"  (" + where[text] + "): ";
    for (std::size_t i = 0; i < wanted.size(); ++i) report += (i ? ", " : "") + wanted[i];
    report += "\n";
  }
  EXPECT_TRUE(missing.empty()) << missing.size()
                               << " text(s) the program translates lack a translation in the "
                                  "table (src/veltra/resources/strings.xml):\n"
                               << report;
}

// A count template's plural forms: one per carried language and English, and whatever
// form a count picks keeps the numbers the English text has and no word placeholder.
TEST_F(TableCoverage, EveryCountTemplateHasPluralFormsThatKeepTheirNumbers) {
  const QRegularExpression number(QStringLiteral(R"(\[[a-z]\])"));
  const QRegularExpression wordOrChoice(
      QStringLiteral(R"(\[(sentence|document|book|file|collection)s?\]|\{|\})"));
  std::string report;
  std::set<std::string> seen;
  for (const TUse& use : uses) {
    if (!use.counted || !seen.insert(use.text).second) continue;
    const int slot = table.EntryOf(use.text);
    if (slot < 0) continue;  // reported by the test above
    QStringList numbers;
    const QString english = QString::fromStdString(use.text);
    for (auto it = number.globalMatch(english); it.hasNext();) numbers << it.next().captured();
    std::vector<std::string> languages = {"English"};
    languages.insert(languages.end(), std::begin(kCarried), std::end(kCarried));
    for (const std::string& language : languages) {
      const int n = LanguageNumber(language.c_str());
      const QString plural = n < 0 ? QString() : table.Languages()[n].plurals[slot];
      if (plural.trimmed().isEmpty()) {
        report +=
            "  \"" + use.text + "\" (" + use.where + "): no plural form in " + language + "\n";
        continue;
      }
      for (int64_t count : {0, 1, 2, 5, 11, 21, 22, 101, 112}) {
        const QString chosen = QString::fromStdString(
            ChoosePluralForms(plural.toStdString(), language, {{'x', count}, {'y', count + 1}}));
        for (const QString& wanted : numbers)
          if (chosen.count(wanted) != 1)
            report += "  " + language + " \"" + chosen.toStdString() +
                      "\": " + wanted.toStdString() + " not once\n";
        if (chosen.contains(wordOrChoice))
          report += "  " + language + " \"" + chosen.toStdString() + "\": left a placeholder\n";
      }
    }
  }
  EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
