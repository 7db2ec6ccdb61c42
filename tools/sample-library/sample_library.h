#pragma once
// The sample library: the King James Bible as one plain-text document per book,
// English/Old Testament/NN Book.txt and English/New Testament/NN Book.txt.
#include <string>
#include <string_view>
#include <vector>

struct TBibleBook {
  std::string code;                                // the reference prefix, "Ge", "1Sm", ...
  std::vector<std::vector<std::string>> chapters;  // chapters[c - 1][v - 1] = verse text
};

// Reads the one-verse-a-line form of the "bible" command ("Ge1:1 In the beginning ...").
// Books come in the order they first appear. False (with a message) on a line of any
// other form or a chapter or verse out of sequence.
bool ParseBibleText(std::string_view text, std::vector<TBibleBook>* books, std::string* error);

// One book as a library document: CR LF line ends, a hidden header that names the title,
// the title, then each chapter behind its page marker "<pN>" and each verse a paragraph.
std::string BookDocument(const std::string& title, const TBibleBook& book);

// Writes the 66 books below root (root/English/...). False when the text is not the whole
// Bible or a file cannot be written.
bool WriteBibleLibrary(const std::vector<TBibleBook>& books, const std::string& root,
                       std::string* error);

// The whole text from the "bible" program: every verse, one a line. Empty on failure.
std::string RunBibleProgram(const std::string& program, std::string* error);
