/*
 * Checks how counts and names are worded in several languages, from single rules up to whole
 * sentences. The free functions come first: a count gives a form number, a choice such as
 * {x:a|b|c} is resolved, and bracketed tokens are filled the English way. Then a small XML table
 * held in the source goes through TlxTranslations, and last the table loaded as "STRINGS". The
 * selected language and the English-only switch are state of the table object, so each lookup
 * depends on the calls made before it.
 */
#include <gtest/gtest.h>

#include "veltra/localization/plural_forms.h"
#include "veltra/localization/translations.h"

namespace {

// Expected texts are UTF-8 literals, while the byte escapes in kForms are in each language's own
// code page, so both must meet as decoded QStrings.
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The Russian rows look at the last digits: 21 and 101 end in 1 and give form 0, but 11 to 14 and
// 111 give form 2 in spite of their last digit. 1002 gives form 1 like 2. French treats 0 as
// singular, where English gives 0 the plural.
TEST(PluralRules, EachLanguageCountsItsOwnWay) {
  struct Case {
    const char* language;
    int64_t count;
    // Zero-based position among the forms separated by |, so form 1 of a|b|c is b.
    int form;
  } cases[] = {
      {"English", 0, 1},   {"English", 1, 0},   {"English", 2, 1},    {"English", 21, 1},
      {"German", 1, 0},    {"Dutch", 0, 1},     {"Italian", 1, 0},    {"Spanish", 11, 1},
      {"French", 0, 0},    {"French", 1, 0},    {"French", 2, 1},     {"french", 1, 0},
      {"Russian", 0, 2},   {"Russian", 1, 0},   {"Russian", 2, 1},    {"Russian", 4, 1},
      {"Russian", 5, 2},   {"Russian", 11, 2},  {"Russian", 12, 2},   {"Russian", 14, 2},
      {"Russian", 21, 0},  {"Russian", 22, 1},  {"Russian", 25, 2},   {"Russian", 101, 0},
      {"Russian", 111, 2}, {"Russian", 112, 2}, {"Russian", 1002, 1}, {"Swedish", 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PluralFormIndex(c.language, c.count), c.form) << c.language << " " << c.count;
}

// With x = 3 and y = 1, Russian gives forms 1 and 0, hence "b a". English has two forms, so the
// same counts give "other, one". Russian 5 asks for form 2, which a two-form choice lacks, and it
// ends on the last one, "other".
TEST(PluralRules, ChoicesPickTheFormOfTheirOwnCount) {
  const TCounts counts = {{'x', 3}, {'y', 1}};
  EXPECT_EQ(ChoosePluralForms("{x:a|b|c} {y:a|b|c}", "Russian", counts), "b a");
  EXPECT_EQ(ChoosePluralForms("{x:one|other}, {y:one|other}", "English", counts), "other, one");
  // Fewer forms than the language has: the last stands for the rest; an unknown count
  // takes the last form; text that is no choice stays.
  EXPECT_EQ(ChoosePluralForms("{x:one|other}", "Russian", {{'x', 5}}), "other");
  EXPECT_EQ(ChoosePluralForms("{z:one|other}", "English", counts), "other");
  // {x} names a known count but offers no forms, so it is kept with its braces.
  EXPECT_EQ(ChoosePluralForms("{not a choice} {x}", "English", counts), "{not a choice} {x}");
  EXPECT_EQ(ChoosePluralForms("open {x:one|other", "English", counts), "open {x:one|other");
  // An empty form is still a form: count 1 picks the nothing before the |, and must not fall
  // through to "s".
  EXPECT_EQ(ChoosePluralForms("{x:|s}", "English", {{'x', 1}}), "");
}

// Each number token is replaced by its count, and a word after it becomes singular for 1 and
// plural otherwise, 0 included.
TEST(PluralRules, TheEnglishWayTakesTheCountBeforeEachWord) {
  // The brackets show what the callback receives. "<documents>" for y = 2 means the plural is
  // formed before the call, so a translator is handed the finished English word.
  auto upper = [](const std::string& w) { return "<" + w + ">"; };
  EXPECT_EQ(FillCounts("Found [x] [sentence] in [y] [document]", {{'x', 1}, {'y', 2}}, upper),
            "Found 1 <sentence> in 2 <documents>");
  EXPECT_EQ(FillCounts("Found [x] [sentence] in [y] [document]", {{'x', 0}, {'y', 1}}, {}),
            "Found 0 sentences in 1 document");
  // A word before any number goes by the first count; other tokens stay.
  EXPECT_EQ(FillCounts("[document]: [x] [veltra] [name]", {{'x', 1}}, {}),
            "document: 1 [veltra] [name]");
  // With no counts at all there is no first count to go by, so the word keeps its brackets.
  EXPECT_EQ(FillCounts("no counts [document]", {}, {}), "no counts [document]");
  // A token cut off at the end is copied as it stands, and the complete one before it is still
  // filled.
  EXPECT_EQ(FillCounts("cut [x] [docu", {{'x', 2}}, {}), "cut 2 [docu");
}

// ---- forms carried by the table ----

const char* kForms =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
    "<strings>\n"
    " <language name=\"English\" codePage=\"1252\"/>\n"
    " <language name=\"Russian\" codePage=\"1251\"/>\n"
    " <language name=\"French\" codePage=\"1252\"/>\n"
    " <language name=\"German\" codePage=\"1252\"/>\n"
    " <string id=\"1\"><English>Updated [x] [document]</English>"
    "<Russian>\xce\xe1\xed\xee\xe2\xeb\xe5\xed\xee: [x] [document]</Russian>"
    "<French>[x] [document] mis \xe0 jour</French><German>[x] [document] aktualisiert</German>"
    "<plural language=\"English\">Updated [x] {x:document|documents}</plural>"
    "<plural language=\"Russian\">[x] {x:\xe4\xee\xea\xf3\xec\xe5\xed\xf2|"
    "\xe4\xee\xea\xf3\xec\xe5\xed\xf2\xe0|\xe4\xee\xea\xf3\xec\xe5\xed\xf2\xee\xe2}</plural>"
    "<plural language=\"Klingon\">ignored</plural></string>\n"
    " <string id=\"2\"><English>document</English><Russian>\xe4\xee\xea\xf3\xec\xe5\xed\xf2"
    "</Russian><French>document</French><German>Dokument</German></string>\n"
    " <string id=\"3\"><English>documents</English><French>documents</French>"
    "<German>Dokumente</German></string>\n"
    " <string id=\"4\"><English>[name] Library</English>"
    "<Russian>[name] \xe1\xe8\xe1\xeb\xe8\xee\xf2\xe5\xea\xe0</Russian>"
    "<French>Biblioth\xe8que [name]</French><German>[name] Bibliothek</German>"
    "<proper language=\"Russian\">\xc1\xe8\xe1\xeb\xe8\xee\xf2\xe5\xea\xe0 [name]</proper>"
    "<proper language=\"German\">[name]-Bibliothek</proper></string>\n"
    " <string id=\"5\"><English>French</English><Russian>\xd4\xf0\xe0\xed\xf6\xf3\xe7\xf1\xea"
    "\xe0\xff</Russian><French>Fran\xe7"
    "ais</French><German>Franz\xf6sische</German>"
    "<label language=\"French\">fran\xe7\x61ise</label></string>\n"
    " <string id=\"6\"><English>Russian</English><Russian>\xd0\xf3\xf1\xf1\xea\xe0\xff</Russian>"
    "</string>\n"
    "</strings>\n";

// Texts are looked up by their English wording. The Russian plural form in kForms leaves out the
// verb of the ordinary translation, so a result of just "1 документ" shows that the plural form
// was used.
TEST(TableForms, PluralFormsAreChosenByTheLanguagesRule) {
  TlxTranslations table;
  table.LoadFromText(kForms);
  // Only string elements count as entries. The plural, proper and label elements inside them add
  // none, and a plural for the undeclared language Klingon does not stop the load.
  ASSERT_EQ(table.EntryCount(), 6);
  table.SelectLanguage("Russian");
  EXPECT_EQ(table.TranslateCounts("Updated [x] [document]", {{'x', 1}}), U("1 документ"));
  EXPECT_EQ(table.TranslateCounts("Updated [x] [document]", {{'x', 3}}), U("3 документа"));
  EXPECT_EQ(table.TranslateCounts("Updated [x] [document]", {{'x', 11}}), U("11 документов"));
  // The ANSI variant returns bytes in the selected language's code page, 1251 for Russian. Count 2
  // takes form 1.
  EXPECT_EQ(table.TranslateCountsToAnsi("Updated [x] [document]", {{'x', 2}}),
            std::string("2 \xe4\xee\xea\xf3\xec\xe5\xed\xf2\xe0"));
  // Without a plural form: the text and its words, singular for 1 and plural otherwise.
  table.SelectLanguage("German");
  // The German text keeps its [document] token, which is filled from the table's separate entries:
  // "Dokument" from "document" for 1, "Dokumente" from "documents" for 0.
  EXPECT_EQ(table.TranslateCounts("Updated [x] [document]", {{'x', 1}}),
            U("1 Dokument aktualisiert"));
  EXPECT_EQ(table.TranslateCounts("Updated [x] [document]", {{'x', 0}}),
            U("0 Dokumente aktualisiert"));
  // English, also when forced, uses its own plural form; texts outside the table the words.
  table.SetEnglishOnlyUI(true);
  EXPECT_EQ(table.TranslateCounts("Updated [x] [document]", {{'x', 1}}), U("Updated 1 document"));
  // The switch holds until it is cleared. Left on, the next check would only repeat the forced
  // case instead of testing English as the selected language.
  table.SetEnglishOnlyUI(false);
  table.SelectLanguage("English");
  EXPECT_EQ(table.TranslateCounts("Updated [x] [document]", {{'x', 7}}), U("Updated 7 documents"));
  // Neither this text nor "book" is in the table. Here [veltra] is filled in too, though
  // FillCounts alone leaves it standing.
  EXPECT_EQ(table.TranslateCounts("[veltra] has [x] [book]", {{'x', 1}}), U("Veltra has 1 book"));
}

// The name decides the wording. One with an entry of its own is translated, by its label form if
// the language has one, and put into the ordinary template. One without an entry is kept as it is
// and goes into the proper template where there is one: "Französische Bibliothek" but "My
// Books-Bibliothek".
TEST(TableForms, LibraryLabelPutsTheNameInTheLanguagesOrder) {
  TlxTranslations table;
  table.LoadFromText(kForms);
  struct Case {
    const char* language;
    const char* name;
    const char* label;
  } cases[] = {
      {"French", "French", "Bibliothèque française"},  // the name's label form
      {"French", "Veltra", "Bibliothèque Veltra"},     // no proper form: the template
      {"Russian", "Russian", "Русская библиотека"},    // a language: its translation
      {"Russian", "Veltra", "Библиотека Veltra"},      // a proper name
      {"Russian", "French", "Французская библиотека"},
      {"German", "French", "Französische Bibliothek"},
      {"German", "My Books", "My Books-Bibliothek"},
      {"English", "French", "French Library"},
      {"English", "My Books", "My Books Library"},
  };
  for (const auto& c : cases) {
    table.SelectLanguage(c.language);
    EXPECT_EQ(table.LibraryLabel(c.name), U(c.label)) << c.language << " / " << c.name;
  }
  table.SelectLanguage("Russian");
  table.SetEnglishOnlyUI(true);
  // Forced English overrides the Russian selection for both the name and the word order.
  EXPECT_EQ(table.LibraryLabel("Russian"), U("Russian Library"));
  TlxTranslations empty;
  // With nothing loaded and no language selected, the label still comes out in English.
  EXPECT_EQ(empty.LibraryLabel("Farsi"), U("Farsi Library"));
}

// ---- the program's own table ----

class ProgramCounts : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against an empty table. Each test gets
  // its own freshly loaded one.
  void SetUp() override { ASSERT_TRUE(table.LoadTranslations("STRINGS")); }
  // Leaves the library's language selected in the shared table.
  QString Found(const char* library, int64_t x, int64_t y) {
    table.SelectLanguage(library);
    return table.TranslateCounts("Found [x] [sentence] in [y] [document]", {{'x', x}, {'y', y}});
  }
  TlxTranslations table;
};

// Both counts work on one sentence independently. In Russian, 5 and 21 give "предложений" by form
// 2 and "документе" by form 0. The verb can follow too: Italian has "Trovata" for 1 sentence and
// "Trovate" for 4.
TEST_F(ProgramCounts, CountsAgreeWithTheirNumbers) {
  struct Case {
    const char* library;
    int64_t x, y;
    const char* expected;
  } cases[] = {
      {"English", 1, 1, "Found 1 sentence in 1 document"},
      {"English", 5, 2, "Found 5 sentences in 2 documents"},
      {"Russian", 1, 1, "Найдено 1 предложение в 1 документе"},
      {"Russian", 3, 2, "Найдено 3 предложения в 2 документах"},
      {"Russian", 5, 21, "Найдено 5 предложений в 21 документе"},
      {"Russian", 12, 5, "Найдено 12 предложений в 5 документах"},
      {"Dutch", 1, 1, "1 zin gevonden in 1 document"},
      {"Dutch", 2, 3, "2 zinnen gevonden in 3 documenten"},
      {"Italian", 1, 1, "Trovata 1 frase in 1 documento"},
      {"Italian", 4, 2, "Trovate 4 frasi in 2 documenti"},
      {"French", 0, 0, "0 phrase trouvée dans 0 document"},
      {"French", 2, 1, "2 phrases trouvées dans 1 document"},
      {"German", 1, 2, "1 Satz in 2 Dokumenten gefunden"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Found(c.library, c.x, c.y), U(c.expected)) << c.library << " " << c.x << " " << c.y;
}

// Words on both sides of the number change with it, and not always in step: Russian 2 and 5 share
// "новых" but differ in "документа" and "документов". Italian changes verb, adjective and noun
// together.
TEST_F(ProgramCounts, AdjectivesAroundTheNumberFollow) {
  struct Case {
    const char* library;
    const char* text;
    int64_t x;
    const char* expected;
  } cases[] = {
      {"Dutch", "Found [x] new [document] online.", 1, "1 nieuw document online gevonden."},
      {"Dutch", "Found [x] new [document] online.", 2, "2 nieuwe documenten online gevonden."},
      {"Italian", "Found [x] new [document] online.", 1, "Trovato 1 nuovo documento online."},
      {"Italian", "Found [x] new [document] online.", 3, "Trovati 3 nuovi documenti online."},
      {"Russian", "Found [x] new [document] online.", 1, "В сети найден 1 новый документ."},
      {"Russian", "Found [x] new [document] online.", 2, "В сети найдено 2 новых документа."},
      {"Russian", "Found [x] new [document] online.", 5, "В сети найдено 5 новых документов."},
      {"Russian", "Updated [x] [document]", 22, "Обновлено 22 документа"},
      {"French", "Updated [x] [document]", 1, "1 document mis à jour"},
      {"French", "Updated [x] [document]", 3, "3 documents mis à jour"},
      {"English", "Completed download of [x] new [document].", 1,
       "Completed download of 1 new document."},
  };
  for (const auto& c : cases) {
    table.SelectLanguage(c.library);
    EXPECT_EQ(table.TranslateCounts(c.text, {{'x', c.x}}), U(c.expected))
        << c.library << " " << c.x;
  }
}

TEST_F(ProgramCounts, LibraryLabelsAndTheAboutBoxReadNaturally) {
  struct Case {
    const char* library;
    const char* label;
    const char* product;
  } cases[] = {
      {"English", "English Library", "Veltra Library"},
      {"French", "Bibliothèque française", "Bibliothèque Veltra"},
      {"Spanish", "Biblioteca española", "Biblioteca Veltra"},
      {"Italian", "Biblioteca italiana", "Biblioteca Veltra"},
      {"Portuguese", "Biblioteca portuguesa", "Biblioteca Veltra"},
      {"German", "Deutsche Bibliothek", "Veltra-Bibliothek"},
      {"Dutch", "Nederlandse bibliotheek", "Veltra-bibliotheek"},
      {"Russian", "Русская библиотека", "Библиотека Veltra"},
  };
  // For each language, its own name must read as an adjective and "Veltra" as a proper name, as in
  // "Deutsche Bibliothek" beside "Veltra-Bibliothek".
  for (const auto& c : cases) {
    table.SelectLanguage(c.library);
    EXPECT_EQ(table.LibraryLabel(c.library), U(c.label)) << c.library;
    // The main captions are given the same table with the language already selected, and must
    // agree with the direct lookup.
    EXPECT_EQ(MainCaptions(c.library, table).libraryLabel, U(c.label)) << c.library;
    EXPECT_EQ(table.LibraryLabel("Veltra"), U(c.product)) << c.library;
  }
  // The old key stays for tables that rely on it.
  table.SelectLanguage("Portuguese");
  EXPECT_EQ(table.Translate("Portugueseee"), U("Português"));
  // A plain translation gives the language's name for itself, unlike the label above, which needs
  // the adjective "portuguesa".
  EXPECT_EQ(table.Translate("Portuguese"), U("Português"));
}

}  // namespace
