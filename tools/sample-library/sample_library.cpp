/*
 * Turns the verse listing of an outside program into a tree of numbered text files, one per book.
 * RunBibleProgram fetches the listing, ParseBibleText splits it into books, chapters and verses,
 * and WriteBibleLibrary names each book from kBooks and writes what BookDocument makes of it. The
 * steps share no state beyond that constant table; the caller passes each result on to the next.
 * Books are matched to the table by position alone, so the order of the listing decides which
 * title a text gets.
 */
#include "sample_library.h"

#include <QProcess>
#include <QStringList>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "common/files.h"

namespace {

// oldTestament picks both the folder and the running number used for the file name.
struct TBookName {
  const char* title;
  bool oldTestament;
};

// In canonical order, which is also the order the "bible" program prints them in.
constexpr TBookName kBooks[] = {
    {"Genesis", true},
    {"Exodus", true},
    {"Leviticus", true},
    {"Numbers", true},
    {"Deuteronomy", true},
    {"Joshua", true},
    {"Judges", true},
    {"Ruth", true},
    {"1 Samuel", true},
    {"2 Samuel", true},
    {"1 Kings", true},
    {"2 Kings", true},
    {"1 Chronicles", true},
    {"2 Chronicles", true},
    {"Ezra", true},
    {"Nehemiah", true},
    {"Esther", true},
    {"Job", true},
    {"Psalms", true},
    {"Proverbs", true},
    {"Ecclesiastes", true},
    {"Song of Solomon", true},
    {"Isaiah", true},
    {"Jeremiah", true},
    {"Lamentations", true},
    {"Ezekiel", true},
    {"Daniel", true},
    {"Hosea", true},
    {"Joel", true},
    {"Amos", true},
    {"Obadiah", true},
    {"Jonah", true},
    {"Micah", true},
    {"Nahum", true},
    {"Habakkuk", true},
    {"Zephaniah", true},
    {"Haggai", true},
    {"Zechariah", true},
    {"Malachi", true},
    {"Matthew", false},
    {"Mark", false},
    {"Luke", false},
    {"John", false},
    {"Acts", false},
    {"Romans", false},
    {"1 Corinthians", false},
    {"2 Corinthians", false},
    {"Galatians", false},
    {"Ephesians", false},
    {"Philippians", false},
    {"Colossians", false},
    {"1 Thessalonians", false},
    {"2 Thessalonians", false},
    {"1 Timothy", false},
    {"2 Timothy", false},
    {"Titus", false},
    {"Philemon", false},
    {"Hebrews", false},
    {"James", false},
    {"1 Peter", false},
    {"2 Peter", false},
    {"1 John", false},
    {"2 John", false},
    {"3 John", false},
    {"Jude", false},
    {"Revelation", false},
};
// Follows the table, so the check in WriteBibleLibrary and its loop stay in step with it.
constexpr int kBookCount = static_cast<int>(sizeof kBooks / sizeof kBooks[0]);

// Returns false in every case, so a caller can set the message and leave in one statement. A null
// error drops the message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Reads a number from 1 up at position at, and moves at past it only on success. from_chars takes
// a minus sign but no blanks or plus sign, so "-3" and "0" fail on the range check and a number
// too big for int fails through ec.
bool ReadNumber(std::string_view text, std::size_t& at, int& value) {
  const char* begin = text.data() + at;
  auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || ptr == begin || value < 1) return false;
  at += static_cast<std::size_t>(ptr - begin);
  return true;
}

// "1Sm3:16 text" -> code "1Sm", chapter 3, verse 16, text.
bool ParseVerseLine(std::string_view line, std::string& code, int& chapter, int& verse,
                    std::string_view& text) {
  std::size_t at = 0;
  // At most one digit may lead the code: "1Sm" passes, while "12Sm" stops at the "2" and is
  // refused for having no letters.
  if (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  const std::size_t letters = at;
  while (at < line.size() && std::isalpha(static_cast<unsigned char>(line[at]))) ++at;
  if (at == letters) return false;
  code = std::string(line.substr(0, at));
  if (!ReadNumber(line, at, chapter) || at >= line.size() || line[at] != ':') return false;
  ++at;
  if (!ReadNumber(line, at, verse) || at >= line.size() || line[at] != ' ') return false;
  // The blank was checked just above, so at + 1 is at most the line's size; a reference with
  // nothing behind the blank gives an empty verse.
  text = line.substr(at + 1);
  return true;
}

// The leading zero makes the order by name the order by number: "02 Exodus" comes before "10 2
// Samuel".
std::string TwoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

// Empties books first and fills it as it reads, so after a failure it holds the verses before the
// bad line.
bool ParseBibleText(std::string_view text, std::vector<TBibleBook>* books, std::string* error) {
  books->clear();
  int lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a line feed, end is the text's size, and start passes it and ends
    // the loop.
    start = end + 1;
    // Blank lines count too, so the number in a message is the line's place in the text.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string code;
    int chapter = 0, verse = 0;
    std::string_view verseText;
    if (!ParseVerseLine(line, code, chapter, verse, verseText))
      return Fail(error, "line " + std::to_string(lineNumber) +
                             " is not a verse: " + std::string(line.substr(0, 60)));
    // A change of code starts a new book. The verses of a book must stand together: Ge, Ex, Ge
    // fails at the second Ge.
    if (books->empty() || books->back().code != code) {
      for (const TBibleBook& seen : *books)
        if (seen.code == code)
          return Fail(error,
                      "line " + std::to_string(lineNumber) + ": book " + code + " appears twice");
      books->push_back({code, {}});
    }
    auto& chapters = books->back().chapters;
    // The next chapter opens only when its number is one past the last. After 1:31, 2:1 adds an
    // empty chapter 2 and must then be verse 1, while 3:1 adds nothing and fails below.
    if (chapter == static_cast<int>(chapters.size()) + 1) chapters.emplace_back();
    // ReadNumber lets no chapter below 1 through, so a chapter equal to the count means the list
    // is not empty; this test must come before back().
    if (chapter != static_cast<int>(chapters.size()) ||
        verse != static_cast<int>(chapters.back().size()) + 1)
      return Fail(error, "line " + std::to_string(lineNumber) + ": " + code +
                             std::to_string(chapter) + ":" + std::to_string(verse) +
                             " is out of sequence");
    chapters.back().emplace_back(verseText);
  }
  return true;
}

// Numbers come from the positions in the lists, which start at 0, so chapter 3 is chapters[2] and
// gets the marker "<p3>".
std::string BookDocument(const std::string& title, const TBibleBook& book) {
  // The header is hidden by the viewer; its title tag gives the book's caption without the
  // number that keeps the files in order.
  std::string doc = "<meta name=\"Title\" content=\"" + title + "\">\r\n<body>\r\n";
  doc += title + "\r\n\r\n";
  const bool psalms = title == "Psalms";
  for (std::size_t c = 0; c < book.chapters.size(); ++c) {
    const std::string number = std::to_string(c + 1);
    doc += "<p" + number + ">" + (psalms ? "Psalm " : "Chapter ") + number + "\r\n\r\n";
    const auto& verses = book.chapters[c];
    for (std::size_t v = 0; v < verses.size(); ++v)
      doc += std::to_string(v + 1) + " " + verses[v] + "\r\n\r\n";
  }
  return doc;
}

bool WriteBibleLibrary(const std::vector<TBibleBook>& books, const std::string& rootIn,
                       std::string* error) {
  // Must hold before the loop, which indexes books by the table's positions.
  if (static_cast<int>(books.size()) != kBookCount)
    return Fail(error, "expected " + std::to_string(kBookCount) + " books, found " +
                           std::to_string(books.size()));
  const std::string root = WithTrailingSlash(rootIn);
  int oldNumber = 0, newNumber = 0;
  for (int i = 0; i < kBookCount; ++i) {
    const TBookName& name = kBooks[i];
    const std::string folder =
        root + "English/" + (name.oldTestament ? "Old Testament/" : "New Testament/");
    // Each testament counts from 1: Matthew, at index 39, becomes "New Testament/01 Matthew.txt".
    const int number = name.oldTestament ? ++oldNumber : ++newNumber;
    const std::string path = folder + TwoDigits(number) + " " + name.title + ".txt";
    // The first file that fails ends the run; those written before it stay.
    if (!WriteWholeFile(path, BookDocument(name.title, books[static_cast<std::size_t>(i)]), error))
      return false;
  }
  return true;
}

// Blocks until the program ends, for at most 30 seconds to start and 5 minutes to finish. Output
// is accepted only after a normal exit with status 0, so a listing cut short by a crash is not
// used.
std::string RunBibleProgram(const std::string& program, std::string* error) {
  QProcess bible;
  // -f turns the pretty-printing off: one verse a line, each behind its reference.
  bible.start(QString::fromStdString(program),
              {QStringLiteral("-f"), QStringLiteral("Gen1:1-Rev22:21")});
  // The program gets no input: a read from its standard input meets the end at once instead of
  // waiting.
  bible.closeWriteChannel();
  if (!bible.waitForStarted(30000)) {
    Fail(error, "cannot start " + program + " (Debian package bible-kjv)");
    return {};
  }
  if (!bible.waitForFinished(300000) || bible.exitStatus() != QProcess::NormalExit ||
      bible.exitCode() != 0) {
    Fail(error, program + " failed: " + bible.readAllStandardError().toStdString());
    return {};
  }
  return bible.readAllStandardOutput().toStdString();
}
