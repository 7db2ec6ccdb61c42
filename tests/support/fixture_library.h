#pragma once
// A small library root in three languages, shaped the way readers' own libraries are: folder
// names with accents, Cyrillic, blanks and one that is not UTF-8; texts in UTF-8 and in the
// native code pages; shelves of HTML pages only and of office files only.
//
// What the texts hold, for tests to look for:
//   German "Übersicht Bücher": "Erste Schritte.txt" (UTF-8) and "Handbuch.txt" (Windows-1252)
//     each have a sentence that begins with "Übersicht" and one with "übersicht" inside;
//     "Handbuch.txt" writes its apostrophe in "don’t" as byte 0x92.
//   German "Debian HTML": "ch01.de.html" and "ch10.de.html", UTF-8 pages with a <title>
//     ("Kapitel 1. Einleitung", "Kapitel 10. Datenmanagement") and no title meta tag.
//   French "Référence Debian": "ch03.fr.html" (UTF-8, <title> "Chapitre 3. L’initialisation
//     du système", sentences with "système" and "noyau") and "index.fr.html", whose title
//     meta tag "Référence Debian" wins over its <title>.
//   French "Café crème": "notes.txt" (Windows-1252; "Luca Monducci <luca.mo@tiscali.it>",
//     "a < b", "\"netstat -an\"", "l'administration" and "l’administration") and
//     "notes.docx", "notes.odt", "notes.pdf" beside it.
//   French "Bureautique": "rapport.docx", "rapport.odt", "rapport.pdf" and nothing else.
//   Russian "Руководства": "Введение.txt" (Windows-1251) and "Справка.txt" (UTF-8), each
//     with a sentence that begins with "Ядро" and one with "ядро" inside.
//   Russian, a folder named "Архив" in Windows-1251 bytes: "old.txt" (Windows-1251).
// The office files are stand-ins, enough for listing; a test that converts them writes real
// ones.
#include <string>

struct TFixtureLibrary {
  std::string root;  // the library root, with a trailing "/"
  // Library folders, with a trailing "/".
  std::string german, french, russian;
  // Bookshelves: full paths without a trailing "/".
  std::string germanMixed;   // "Übersicht Bücher"
  std::string germanHtml;    // "Debian HTML"
  std::string frenchHtml;    // "Référence Debian"
  std::string frenchMixed;   // "Café crème"
  std::string frenchOffice;  // "Bureautique"
  std::string russianText;   // "Руководства"
  std::string russianBytes;  // "Архив" in Windows-1251 bytes
};

// Writes the libraries below root (made when missing, e.g. the program folder's "Library/").
TFixtureLibrary MakeFixtureLibrary(const std::string& root);
