/*
 * Checks the translation table the program carries, the rules for reading a table document, the
 * sorted string list and the library logos. The fixture tests load the STRINGS resource, choose a
 * library language and compare what a lookup gives with expected texts; the format tests do the
 * same with a small document written out here. The chosen language is state held by the table, so
 * loading comes first, and a lookup answers for the language selected last. Several tests address
 * languages by position, so the order in which the table declares them matters.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/bzip.h"
#include "common/files.h"
#include "test_env.h"
#include "veltra/localization/translations.h"
#include "veltra/resources/resources.h"

namespace {

// Expected texts are UTF-8 literals; decoding them here lets accented and Cyrillic texts be
// compared as QString characters rather than as bytes.
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The table the program carries.
class ProgramTable : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so a language or an English-only switch set in
  // one test does not reach the next. When the load fails, the fatal assertion keeps the test body
  // from running on an empty table.
  void SetUp() override { ASSERT_TRUE(table.LoadTranslations("STRINGS")); }
  TlxTranslations table;
};

TEST_F(ProgramTable, DeclaresAllLanguagesAndEntries) {
  // Fatal, because the lines below index up to 21 and would read past the end of a shorter list.
  ASSERT_EQ(table.Languages().size(), 22u);
  EXPECT_EQ(table.Languages()[0].name, "English");
  EXPECT_EQ(table.Languages()[3].name, "Russian");
  EXPECT_EQ(table.Languages()[3].codePage, 1251);
  EXPECT_EQ(table.Languages()[13].codePage, 1257);  // Bulgarian, as declared
  EXPECT_EQ(table.Languages()[21].codePage, 0);
  // An exact count, so adding or removing an entry in the table means changing this number too.
  EXPECT_EQ(table.EntryCount(), 230);
  // Loading leaves the second language current until a library picks one.
  EXPECT_EQ(table.CurrentLanguageName(), "French");
}

// Ids run in steps of ten; each names one entry.
TEST_F(ProgramTable, EntryIdsAreDistinct) {
  const std::string xml = ReadProgramResource("STRINGS");
  // The pattern sees only tags written with id as the first attribute. Latin-1 decoding gives one
  // character per byte, so texts in other code pages cannot upset the search for these ASCII tags.
  const QRegularExpression id(QStringLiteral("<string id=\"(\\d+)\""));
  std::vector<int> ids;
  for (auto it = id.globalMatch(QString::fromLatin1(xml)); it.hasNext();)
    ids.push_back(it.next().captured(1).toInt());
  // Ties the pattern to the loader: a tag that one of them accepts and the other misses shows up
  // here, before the ids are judged.
  EXPECT_EQ(static_cast<int>(ids.size()), table.EntryCount());
  // Sorting puts equal ids side by side for the loop below, and the binary search at the end needs
  // the order as well.
  std::sort(ids.begin(), ids.end());
  std::vector<int> repeated;
  // Starts at 1 so that each id has a predecessor; an empty list skips the loop. An id used three
  // times is listed twice: 10, 20, 20, 20 gives 20, 20.
  for (size_t i = 1; i < ids.size(); ++i)
    if (ids[i] == ids[i - 1]) repeated.push_back(ids[i]);
  EXPECT_TRUE(repeated.empty()) << ::testing::PrintToString(repeated);
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), 2060));
}

TEST_F(ProgramTable, TranslatesByLibraryLanguage) {
  struct Case {
    const char* library;
    const char* text;
    const char* expected;
  } cases[] = {
      {"French", "Bookshelves", "Étagères"},
      {"French", "bookshelves", "Étagères"},  // found again ignoring case
      {"French", "  Bookshelves ", "Étagères"},
      {"Spanish", "Bookshelves", "Estantes"},
      {"Portuguese", "Bookshelves", "Estantes"},
      {"German", "Bookshelves", "Bücherregale"},
      {"Dutch", "Bookshelves", "Boekenplanken"},
      {"Italian", "Bookshelves", "Scaffali"},
      {"Russian", "Bookshelves", "Книжные полки"},
      {"Spanish", "Ok", "Aceptar"},
      {"German", "Ok", "OK"},
      {"Dutch", "Ok", "OK"},
      {" french ", "Yes", "Oui"},  // the name is trimmed and compared ignoring case
      {"French", "New [veltra] Window", "Nouvelle fenêtre Veltra"},
      {"English", "New [veltra] Window", "New Veltra Window"},
      {"English", "Found newer version (v [version])", "Found newer version (v 218)"},
      {"Swedish", "Bookshelves", "Bookshelves"},  // declared, but without texts
      {"Klingon", "Bookshelves", "Bookshelves"},
      {"French_source", "Bookshelves", "Bookshelves"},
      {"French", "Not in the table", "Not in the table"},
  };
  for (const auto& c : cases) {
    // One table serves all rows, so each row also proves that the language before it is gone:
    // "Klingon" must fall back to English, not keep an earlier choice. "French_source" falls back
    // too, as the suffix is not dropped here, unlike in the logo names.
    table.SelectLanguage(c.library);
    EXPECT_EQ(table.Translate(c.text), U(c.expected)) << c.library << " / " << c.text;
  }
}

TEST_F(ProgramTable, EnglishOnlyOverridesTheLibraryLanguage) {
  table.SelectLanguage("French");
  // The switch is separate from the chosen language. Turning it off below brings French back
  // without another SelectLanguage.
  table.SetEnglishOnlyUI(true);
  EXPECT_EQ(table.Translate("Bookshelves"), U("Bookshelves"));
  // Only the language changes: [veltra] is still replaced in English-only mode.
  EXPECT_EQ(table.Translate("About [veltra]"), U("About Veltra"));
  table.SetEnglishOnlyUI(false);
  EXPECT_EQ(table.Translate("About [veltra]"), U("À propos de Veltra"));
}

TEST_F(ProgramTable, LineBreakMarkBecomesCrLf) {
  table.SelectLanguage("Swedish");
  // The text has no entry and Swedish has no texts, yet the mark is converted, so the conversion
  // does not depend on finding a translation.
  EXPECT_EQ(table.Translate("first/nsecond"), U("first\r\nsecond"));
  table.SelectLanguage("German");
  // The key is passed with its raw "/n", as the table spells it; the mark turns into a line break
  // only in the result.
  const QString text = table.Translate(
      "Could not communicate with online [veltra] Librarian.  /n Either your internet "
      "connection or the online Librarian may be temporarily down.");
  EXPECT_TRUE(text.startsWith(U("Keine Verbindung zum Online-Bibliothekar von Veltra.")));
  EXPECT_TRUE(text.contains(U("\r\n")));
  EXPECT_FALSE(text.contains(U("/n")));
}

TEST_F(ProgramTable, LanguagesWithoutTextsShowEveryTextInEnglish) {
  const auto& english = table.Languages()[0].texts;
  for (const char* library : {"Swedish", "Polish", "Greek", "Thai"}) {
    table.SelectLanguage(library);
    // LookupText returns the table's text untouched. Translate would replace [veltra] and "/n",
    // and such texts would no longer equal their English entry.
    for (const QString& text : english)
      ASSERT_EQ(table.LookupText(text.toStdString()), text) << library;
  }
}

// Every shipped translation exists and keeps the placeholders its English text has, or
// the calling code would show raw tokens or lose numbers.
TEST_F(ProgramTable, TranslationsAreCompleteAndKeepTheirPlaceholders) {
  const QRegularExpression token(QStringLiteral(R"(\[[a-z]+\]|/n)"));
  // Sorting lets a translation reorder its tokens but not drop or double one: "[x] in [y]" and
  // "[y]: [x]" both give [x], [y], while "[x] [x]" differs from "[x]".
  auto tokens = [&token](const QString& text) {
    QStringList found;
    for (auto it = token.globalMatch(text); it.hasNext();) found << it.next().captured();
    found.sort();
    return found;
  };
  const auto& english = table.Languages()[0].texts;
  // Starts at 1 because entry 0, English, is what the others are measured against.
  for (std::size_t n = 1; n < table.Languages().size(); ++n) {
    const auto& language = table.Languages()[n];
    // A language outside this list must have no texts at all, so translating a further one means
    // adding its name here.
    const bool carried = language.name == "French" || language.name == "Spanish" ||
                         language.name == "Russian" || language.name == "German" ||
                         language.name == "Dutch" || language.name == "Italian" ||
                         language.name == "Portuguese";
    // The same index i reads both lists below, so unequal lengths have to stop the test first.
    ASSERT_EQ(language.texts.size(), english.size());
    for (std::size_t i = 0; i < english.size(); ++i) {
      if (!carried) {
        EXPECT_TRUE(language.texts[i].isEmpty()) << language.name;
        continue;
      }
      // Trimmed, because a text of blanks counts as missing and would show English.
      EXPECT_FALSE(language.texts[i].trimmed().isEmpty())
          << language.name << ": " << english[i].toStdString();
      EXPECT_EQ(tokens(language.texts[i]), tokens(english[i]))
          << language.name << ": " << language.texts[i].toStdString();
    }
  }
}

// The English text is the key, so a key must match what the program passes letter for
// letter, double blanks and odd spellings included; a near miss shows English silently.
TEST_F(ProgramTable, KeysAreSpelledAsTheProgramWritesThem) {
  table.SelectLanguage("German");
  for (const char* key : {
           "Could not communicate with online [veltra] Librarian.  /n Either your internet "
           "connection or the online Librarian may be temporarily down.",
           "Your email address has been sent to the [veltra]-Library announcements-list "
           "moderator.  /n You should receive an email  confirmation request shortly.",
           "'No Compilation file has been selected, create a new one?'",
           "Checking for updates to \"[language]\" library...",
           "Replace error \"[error]\" with?",
           "A bookshelf folder named \"[name]\" already exists.",
           "Could not communicate with the [veltra] server, you may have a software firewall "
           "(such as ZoneAlarm) blocking Veltra.",
           "Join [veltra]-Library Announcement List",
           "Found [x] [sentence] in [y] [document]",
           "Downloading required file:",
           "Replacement string must be different than the highlighted error.",
           "Not an [veltra] document.",
           "Portugueseee",
           "Files to Search:",
       }) {
    const TlxTranslation& english = table.Languages()[0];
    // Translate finds a text despite different case or outer blanks, so a lookup alone could not
    // prove the spelling. The exact text is therefore searched for in the English list.
    EXPECT_TRUE(std::find(english.texts.begin(), english.texts.end(), U(key)) !=
                english.texts.end())
        << key;
    // A failed lookup hands the key back, so a result that differs from the key proves a German
    // text was found. This works only for keys whose German text is not the same as the English.
    EXPECT_NE(table.LookupText(key), U(key)) << key;
  }
}

TEST_F(ProgramTable, RepeatedEnglishTextsFindTheirFirstEntry) {
  // Two entries share this English text, and the English text is the key, so only the first can be
  // reached. A change to the second one's translation would never be seen.
  int count = 0;
  for (const QString& text : table.Languages()[0].texts)
    if (text == U("document")) ++count;
  EXPECT_EQ(count, 2);
  table.SelectLanguage("German");
  EXPECT_EQ(table.Translate("document"), U("Dokument"));
}

TEST_F(ProgramTable, TranslateToAnsiUsesTheLibraryCodePage) {
  table.SelectLanguage("Russian");
  EXPECT_EQ(table.LibraryCodePage(), 1251);
  EXPECT_EQ(table.TranslateToAnsi("Yes"), std::string("\xc4\xe0"));  // "Да" in 1251
  table.SelectLanguage("French");
  // One byte for each accented letter, C9 for É and E8 for è, where UTF-8 would take two. A hex
  // escape runs on while hex digits follow; the t and the r after these end them.
  EXPECT_EQ(table.TranslateToAnsi("Bookshelves"), std::string("\xc9tag\xe8res"));
}

TEST_F(ProgramTable, MainCaptionsFollowTheLanguage) {
  table.SelectLanguage("French");
  // The library name and the table are passed separately, and the table answers in its own current
  // language, hence the SelectLanguage before this call.
  const TMainCaptions c = MainCaptions("French", table);
  EXPECT_EQ(c.windowTitle, U("Bibliothèque de recherche Veltra"));
  EXPECT_EQ(c.libraryLabel, U("Bibliothèque française"));
  // The trailing blank is part of the caption, and the hint below has two blanks before its
  // shortcut; both are compared exactly.
  EXPECT_EQ(c.bookshelvesLabel, U("Étagères "));
  EXPECT_EQ(c.hintBookshelves, U("Afficher les étagères,  CTRL-B"));
  EXPECT_EQ(c.hintNextHit, U("Phrase trouvée suivante, CTRL -->"));
  EXPECT_EQ(c.menuHelp, U("Aide"));
  table.SetEnglishOnlyUI(true);
  // The library is still French, so the label names it, but in English words: "French Library".
  const TMainCaptions e = MainCaptions("French", table);
  EXPECT_EQ(e.windowTitle, U("Veltra Research Library"));
  EXPECT_EQ(e.libraryLabel, U("French Library"));
  EXPECT_EQ(e.hintPreviousHit, U("Previous Found Sentence, CTRL <--"));
}

// ---- the reading rules, on small documents ----

const char* kSmall =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
    "<strings>\n"
    " <language name=\"English\" codePage=\"1252\"/>\n"
    " <LANGUAGE name=\"Russian\" codePage=\"1251\"/>\n"
    " <language name=\"French\" codePage=\"x12\"/>\n"
    " <string id=\"1\"><English>Less &amp; more &gt; &lt;</English>"
    "<Russian>\xcc\xe5\xed\xfc\xf8\xe5 &amp; &gt;</Russian><French>Moins</French></string>\n"
    " <string id=\"2\"><English>Open</English><Russian>   </Russian>"
    "<french>Ouvrir</french></string>\n"
    " <string id=\"3\"><English>Open</English><Russian>\xce\xf2\xea\xf0\xfb\xf2\xfc</Russian>"
    "</string>\n"
    " <string id=\"4\"><English>Close</English><Russian/><French>Fermer</French></string>\n"
    " <language name=\"Latecomer\" codePage=\"1252\"/>\n"
    " <string id=\"5\"><English>Late</English><Latecomer>Tard</Latecomer></string>\n"
    "</strings>\n";

TEST(TranslationFormat, DecodesOnlyTwoEntitiesAndEachLanguagesCodePage) {
  TlxTranslations table;
  table.LoadFromText(kSmall);
  // Four, because the element name LANGUAGE is accepted in capitals and the declaration that
  // follows the entries counts as well.
  ASSERT_EQ(table.Languages().size(), 4u);
  EXPECT_EQ(table.Languages()[2].codePage, 0);  // not a number
  EXPECT_EQ(table.EntryCount(), 5);
  // Loading makes the second declared language current, here Russian, so the first lookup below
  // gives Russian without a SelectLanguage.
  EXPECT_EQ(table.CurrentLanguage(), 1);
  // The key is the English text after decoding; "&lt;" is not decoded.
  EXPECT_EQ(table.LookupText("Less & more > &lt;"), U("Меньше & >"));
  table.SelectLanguage("French");
  EXPECT_EQ(table.LookupText("Less & more > &lt;"), U("Moins"));
  EXPECT_EQ(table.LookupText("Open"), U("Ouvrir"));  // language element name ignores case
}

TEST(TranslationFormat, BlankMissingAndShadowedTranslationsShowEnglish) {
  TlxTranslations table;
  table.LoadFromText(kSmall);
  table.SelectLanguage("Russian");
  // Entry 2 has a blank Russian text, and entry 3 repeats its English text, so its
  // translation is never found.
  EXPECT_EQ(table.LookupText("Open"), U("Open"));
  EXPECT_EQ(table.LookupText("Close"), U("Close"));  // empty element
  table.SelectLanguage("Latecomer");                 // declared after entries
  // Entries 1 to 4 were read before this language was declared. Its list must still reach full
  // length, since a text is found by the same slot number in every language.
  EXPECT_EQ(table.Languages()[3].texts.size(), 5u);
  EXPECT_EQ(table.LookupText("Late"), U("Tard"));
  EXPECT_EQ(table.LookupText("Close"), U("Close"));
}

TEST(TranslationFormat, CompressedAndDamagedResources) {
  TlxTranslations table;
  const std::string packed = BzipCompress(kSmall);
  // A bzip2 stream opens with "BZh" and a block size digit; rfind from position 0 tests for
  // exactly that beginning.
  ASSERT_EQ(packed.rfind("BZh9", 0), 0u);
  table.LoadFromText(packed);
  EXPECT_EQ(table.EntryCount(), 5);
  EXPECT_EQ(table.LookupText("Less & more > &lt;"), U("Меньше & >"));

  // The text has the bzip2 signature but cannot be unpacked. The load then leaves an empty table,
  // and the five entries loaded before must not linger.
  table.LoadFromText("BZh9 this is not a bzip2 stream");
  EXPECT_EQ(table.EntryCount(), 0);
  EXPECT_TRUE(table.Languages().empty());
  // Even with no languages, the marks are replaced and the text itself is returned.
  EXPECT_EQ(table.Translate("Open/n[veltra]"), U("Open\r\nVeltra"));

  // A document cut short keeps what came before the cut.
  const std::string cut(kSmall, std::string(kSmall).find("<string id=\"4\""));
  // The cut falls just before entry 4, so the closing tag is missing too, and entries 1 to 3
  // remain.
  table.LoadFromText(cut);
  EXPECT_EQ(table.EntryCount(), 3);

  // A failed load also clears the table: the three entries from the cut document are gone
  // afterwards.
  EXPECT_FALSE(table.LoadTranslations("no such resource"));
  EXPECT_EQ(table.EntryCount(), 0);
}

TEST(TranslationFormat, SelectingByNumberOutOfRangeGivesEnglish) {
  TlxTranslations table;
  table.LoadFromText(kSmall);
  // Numbers count from zero in order of declaration, so 2 is French; a number outside the list
  // selects English, number 0.
  table.SelectLanguageNumber(2);
  EXPECT_EQ(table.CurrentLanguageName(), "French");
  table.SelectLanguageNumber(99);
  EXPECT_EQ(table.CurrentLanguage(), 0);
  table.SelectLanguageNumber(-1);
  EXPECT_EQ(table.CurrentLanguage(), 0);
}

// ---- the sorted list ----

TEST(CaseSensitiveStringList, FindsExactThenIgnoringCase) {
  TCaseSensitiveStringList list(TCaseSensitiveStringList::TDuplicates::Ignore);
  // In this case-sensitive list the three spellings of "file" are different strings, so all six
  // are kept.
  for (const char* s : {"file", "File", "beta", "Alpha", "FILE", "gamma"}) list.Add(s, 0);
  EXPECT_EQ(list.Count(), 6);
  int index = -1;
  ASSERT_TRUE(list.Find("File", index, true));
  EXPECT_EQ(list.Strings(index), "File");
  EXPECT_FALSE(list.Find("fILE", index, true));
  // Any of the three spellings may be the one found, so the result is compared ignoring case
  // rather than with one of them.
  ASSERT_TRUE(list.Find("fILE", index, false));
  EXPECT_TRUE(EqualIgnoringCase(list.Strings(index), "file"));
  // Adding an ignored duplicate returns the position of the string already there, and that string
  // keeps its object 0 instead of taking the 7.
  EXPECT_EQ(list.Add("beta", 7), list.IndexOf("beta"));  // ignored duplicate
  EXPECT_EQ(list.Objects(list.IndexOf("beta")), 0);
  // Sorted ignoring case first.
  EXPECT_EQ(list.Strings(0), "Alpha");
  // The order is Alpha, beta, the three spellings of file, gamma. Plain byte order would put
  // "FILE" before "beta".
  EXPECT_EQ(list.Strings(5), "gamma");

  list.SetCaseSensitive(false);
  EXPECT_NE(list.IndexOf("ALPHA"), -1);
}

TEST(CaseSensitiveStringList, ReportsDuplicatesByDefault) {
  TCaseSensitiveStringList list;
  list.Add("one");
  list.Add("One");  // different under the case-sensitive comparison
  EXPECT_THROW(list.Add("one"), std::invalid_argument);
  // The refused string leaves the list as it was, with "one" and "One".
  EXPECT_EQ(list.Count(), 2);
}

// ---- logos ----

TEST(LibraryLogos, ResourceByLibraryName) {
  struct Case {
    const char* library;
    const char* resource;
  } cases[] = {
      {"French", "logo_french"},
      {"DUTCH", "logo_dutch"},
      {"German_source", "logo_german"},
      {"Portuguese", "logo_italian"},
      {"Portuguese_source", "logo_italian"},
      {"Russian", "logo_russian"},
      {"Spanish", "logo_spanish"},
      {"Italian", "logo_italian"},
      {"English", "id_14"},
      {"Swedish", "id_14"},
      {"", "id_14"},
  };
  // Names match in any case and a "_source" ending is dropped. Portuguese shares the Italian logo,
  // and a library without its own logo, or with an empty name, gets id_14.
  for (const auto& c : cases) EXPECT_EQ(LogoResourceName(c.library), c.resource) << c.library;
  for (const char* name : {"LOGO_DUTCH", "LOGO_FRENCH", "LOGO_GERMAN", "LOGO_ITALIAN",
                           "LOGO_RUSSIAN", "LOGO_SPANISH", "ID_14", "ID_15"}) {
    // QImage gives a null image when the bytes are not a picture it can read, so this catches a
    // missing resource as well as a damaged one.
    const QImage logo = QImage::fromData(QByteArray::fromStdString(ReadProgramResource(name)));
    EXPECT_FALSE(logo.isNull()) << name;
  }
}

TEST(LibraryLogos, LibraryFolderLogoReplacesTheResource) {
  TTempDir dir;
  const QImage italian = LibraryLogo("Portuguese", dir.path());
  const QImage expected =
      QImage::fromData(QByteArray::fromStdString(ReadProgramResource("LOGO_ITALIAN")));
  // Two null images compare equal, so without this check the comparison below would pass if
  // neither logo could be read.
  ASSERT_FALSE(italian.isNull());
  EXPECT_EQ(italian, expected);

  QImage own(40, 12, QImage::Format_RGB32);
  own.fill(Qt::darkGreen);
  ASSERT_TRUE(own.save(QString::fromStdString(dir / "logo.bmp"), "BMP"));
  const QImage shown = LibraryLogo("Portuguese", dir.path());
  // The size tells the folder's own picture from the resource.
  EXPECT_EQ(shown.size(), QSize(40, 12));

  // The file exists but is no picture; the library must then show its resource logo, not an empty
  // one.
  MakeFile(dir / "broken/logo.bmp", "not a picture");
  EXPECT_EQ(LibraryLogo("French", dir / "broken"),
            QImage::fromData(QByteArray::fromStdString(ReadProgramResource("LOGO_FRENCH"))));
}

}  // namespace

namespace {

// A native reader's corrections, as the table must keep them.
TEST_F(ProgramTable, NativeReadersCorrectionsHold) {
  struct Case {
    const char* library;
    const char* key;
    const char* expected;
  } cases[] = {
      {"French", "Files to Search:", "Fichiers à parcourir\u00a0:"},
      {"Spanish", "Files to Search:", "Archivos en los que buscar:"},
      {"Spanish", "Add Citation to Copied Text",
       "Añadir la referencia bibliográfica al texto copiado"},
      {"Spanish", "Previous Found Sentence", "Frase encontrada anterior"},
      {"Spanish", "Next Found Sentence", "Frase encontrada siguiente"},
      {"Russian", "Show Fly-over Popups", "Показывать всплывающий предпросмотр"},
      {"Russian", "Show Folders in Hit List", "Показывать папки в списке результатов"},
      {"Russian", "Add Citation to Copied Text", "Добавлять источник к копируемому тексту"},
      {"German", "Delete this Bookshelf", "Dieses Bücherregal löschen"},
      {"German", "Search Panel", "Suchbereich"},
      {"German", "It has been posted to the librarian and will be fixed soon.",
       "Die Meldung wurde an den Bibliothekar übermittelt; der Fehler wird bald behoben."},
      {"Dutch", "Medium", "Middelgroot"},
      {"Italian", "Files to Search:", "File in cui cercare:"},
      {"Italian", "Add Citation to Copied Text", "Aggiungi la fonte al testo copiato"},
      {"Italian", "Show Page Markers", "Mostra gli indicatori di pagina"},
      {"Italian", "It has been posted to the librarian and will be fixed soon.",
       "La segnalazione è stata inviata al bibliotecario; l'errore sarà corretto presto."},
      {"Portuguese", "Add Citation to Copied Text", "Adicionar a referência ao texto copiado"},
      {"Portuguese", "Report Typo or Error", "Relatar erro de digitação ou de texto"},
  };
  for (const auto& c : cases) {
    table.SelectLanguage(c.library);
    EXPECT_EQ(table.Translate(c.key).toStdString(), c.expected) << c.library << " / " << c.key;
  }
  table.SelectLanguage("Russian");
  EXPECT_TRUE(table
                  .Translate("Could not communicate with the [veltra] server, you may have a "
                             "software firewall (such as ZoneAlarm) blocking Veltra.")
                  .endsWith(U("возможно, брандмауэр блокирует Veltra.")));
  for (const char* library : {"Spanish", "Dutch"}) {
    table.SelectLanguage(library);
    const QString text =
        table.Translate("No internet detected, are you sure you are connected to the internet?");
    // library is a plain char pointer; building a std::string makes this compare the letters, not
    // the addresses.
    EXPECT_TRUE(text.startsWith(U(library == std::string("Dutch")
                                      ? "Geen internetverbinding gevonden."
                                      : "No se ha detectado ninguna conexión a Internet.")))
        << library;
  }
  // No German text still says "Buchsammlung".
  const int german = 4;
  // Guards the fixed position: if the order of languages changed, the loop below would search
  // another language and pass without meaning.
  ASSERT_EQ(table.Languages()[german].name, "German");
  for (const QString& text : table.Languages()[german].texts)
    EXPECT_FALSE(text.contains(U("Buchsammlung"))) << text.toStdString();
}

// French puts a no-break space before : ? ! and inside « »; a plain space there lets a
// line break strand the mark.
TEST_F(ProgramTable, FrenchMarksKeepTheirNoBreakSpaces) {
  // Catches a plain space before a mark, a plain space after «, and a mark set directly against
  // the character before it. "Quoi ?" with a plain space and "Quoi?" both match; with a no-break
  // space neither part does. A colon directly after a letter is allowed, but "?!" is caught,
  // because the "!" has no space before it. The no-break space is named beside \s, which covers
  // only ASCII blanks by default.
  const QRegularExpression stranded(QStringLiteral("( [:?!»])|(« )|([^\\s\u00a0][?!»])"));
  const int french = 1;
  // Plural forms are stored apart from the texts, so both lists are searched; an empty plural form
  // matches nothing and passes.
  for (const auto* texts : {&table.Languages()[french].texts, &table.Languages()[french].plurals})
    for (const QString& text : *texts) EXPECT_FALSE(text.contains(stranded)) << text.toStdString();
}

}  // namespace
