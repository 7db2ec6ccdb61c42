/*
 * Builds a library tree in three languages on disk and returns the paths of its folders, so a test
 * can address each shelf by field. The literals here are UTF-8, and a text meant for a native code
 * page passes through Utf8ToCodePage before it is written. Shelf paths carry no trailing slash,
 * which is why each file name is joined with one.
 */
#include "fixture_library.h"

#include "common/code_pages.h"
#include "test_env.h"

namespace {

std::string Page(const std::string& head, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">" + head + "</head>\n<body>\n" +
         body + "\n</body></html>\n";
}

}  // namespace

TFixtureLibrary MakeFixtureLibrary(const std::string& root) {
  TFixtureLibrary l;
  // An empty root stays empty, giving paths relative to the working directory; Lib becomes Lib/
  // and Lib/ stays as it is. The empty test comes first because back() needs at least one
  // character.
  l.root = root.empty() || root.back() == '/' ? root : root + "/";
  l.german = l.root + "German/";
  l.french = l.root + "French/";
  l.russian = l.root + "Russian/";

  l.germanMixed = l.german + "Übersicht Bücher";
  MakeFile(l.germanMixed + "/Erste Schritte.txt",
           "Übersicht der Pakete im System.\r\n"
           "Eine kurze übersicht steht am Anfang jedes Kapitels.\r\n\r\n"
           "Die Größe der Datei ist nützlich.\r\n");
  MakeFile(l.germanMixed + "/Handbuch.txt",
           Utf8ToCodePage("Übersicht über das Handbuch.\r\n"
                          "Hier folgt eine übersicht der Befehle.\r\n\r\n"
                          "Please don’t panic, sagt „der Leitfaden“.\r\n",
                          1252));

  l.germanHtml = l.german + "Debian HTML";
  MakeFile(l.germanHtml + "/ch01.de.html",
           Page("<title>Kapitel 1. Einleitung</title>",
                "<h1>Einleitung</h1>\n<p>Eine Übersicht über Debian.</p>"));
  MakeFile(l.germanHtml + "/ch10.de.html",
           Page("<title>Kapitel 10. Datenmanagement</title>",
                "<h1>Datenmanagement</h1>\n<p>Sicherung und Übersicht der Daten.</p>"));

  l.frenchHtml = l.french + "Référence Debian";
  MakeFile(l.frenchHtml + "/ch03.fr.html",
           Page("<title>Chapitre 3. L’initialisation du système</title>",
                "<h1>L’initialisation du système</h1>\n"
                "<p>Le noyau démarre le système. Ensuite le système lance les services.</p>"));
  MakeFile(l.frenchHtml + "/index.fr.html",
           Page("<meta name=\"Title\" content=\"Référence Debian\"><title>Debian</title>",
                "<p>Ce livre décrit le système Debian et son noyau.</p>"));

  l.frenchMixed = l.french + "Café crème";
  // The two spellings of l'administration stay distinct after conversion: in Windows-1252 the
  // plain apostrophe is byte 0x27 and the typographic one 0x92.
  MakeFile(l.frenchMixed + "/notes.txt",
           Utf8ToCodePage("Traduit par Luca Monducci <luca.mo@tiscali.it> en 2009.\r\n"
                          "Si a < b alors la règle s’applique.\r\n\r\n"
                          "Tapez \"netstat -an\" pour voir les ports.\r\n"
                          "Le guide de l'administration du système.\r\n"
                          "Le manuel de l’administration réseau.\r\n",
                          1252));
  for (const char* type : {"docx", "odt", "pdf"})
    MakeFile(l.frenchMixed + "/notes." + type, std::string("stand-in ") + type + "\n");

  l.frenchOffice = l.french + "Bureautique";
  for (const char* type : {"docx", "odt", "pdf"})
    MakeFile(l.frenchOffice + "/rapport." + type, std::string("stand-in ") + type + "\n");

  l.russianText = l.russian + "Руководства";
  // One literal feeds both files, so they hold the same sentences and differ just in encoding: a
  // Cyrillic letter takes one byte in Windows-1251 and two in UTF-8.
  const std::string russian =
      "Ядро загружается первым.\r\n"
      "Потом ядро запускает службы.\r\n\r\n"
      "Справка о системе.\r\n";
  MakeFile(l.russianText + "/Введение.txt", Utf8ToCodePage(russian, 1251));
  MakeFile(l.russianText + "/Справка.txt", russian);

  // The five letters give five bytes, beginning with 0xC0, which is not valid in UTF-8; code that
  // uses this path must pass it on as bytes.
  l.russianBytes = l.russian + Utf8ToCodePage("Архив", 1251);
  MakeFile(l.russianBytes + "/old.txt", Utf8ToCodePage("Старое ядро системы.\r\n", 1251));
  return l;
}
