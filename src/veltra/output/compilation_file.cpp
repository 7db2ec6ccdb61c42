/*
 * Turns a selected passage and its title line into plain text, joins them into entries for the
 * clipboard or a compilation file, and derives the names such files get and show in menus.
 * Cleaning works on single-byte text, so Qt strings are converted first; AppendToCompilationFile
 * converts to UTF-8 only when it writes.
 */
#include "veltra/output/compilation_file.h"

#include "common/code_pages.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/words.h"

namespace {

constexpr std::string_view kTrailing = "\t\n\r ";

std::string WithoutTrailing(std::string_view s) {
  // Text of nothing but trailing characters finds no position and gives an empty string.
  const size_t e = s.find_last_not_of(kTrailing);
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

}  // namespace

std::string CleanSelectionText(std::string_view selected) {
  const std::string trimmed = TrimBlanks(selected);
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed) {
    // The cast matters where char is signed: byte 151 would be negative there and match no case.
    // With it, a, byte 151, b becomes "a -- b".
    switch (static_cast<unsigned char>(c)) {
      case 151:  // em dash
        out += " -- ";
        break;
      case 145:
      case 146:
        out += '\'';
        break;
      case 147:
      case 148:
        out += '"';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string CleanSelectionText(const QString& selected, int codePage) {
  // The view hands paragraph breaks over as U+2029; a compilation wants CR LF.
  QString text = selected;
  text.replace(QChar(0x2029), QStringLiteral("\r\n"))
      .replace(QChar(0x2028), QStringLiteral("\r\n"));
  return CleanSelectionText(FromQString(text, codePage));
}

std::string CitationText(std::string_view titleLine) {
  return BlankTags(std::string(titleLine), false);
}

std::string CitationText(const QString& titleLine, int codePage) {
  return CitationText(FromQString(titleLine, codePage));
}

std::string ClipboardEntry(std::string_view passage, std::string_view citation) {
  std::string out(passage);
  out += "\r\n\r\n\t(";
  out += citation;
  out += ")\r\n\r\n";
  return out;
}

std::string WithCompilationEntry(std::string_view compilation, std::string_view passage,
                                 std::string_view citation) {
  // An empty compilation still gets the two line breaks, so its first entry starts after a blank
  // line.
  std::string out = WithoutTrailing(compilation);
  out += "\r\n\r\n";
  out += WithoutTrailing(passage);
  out += "\r\n\t(";
  out += citation;
  out += ')';
  return out;
}

bool AppendToCompilationFile(const std::string& path, std::string_view passage,
                             std::string_view citation, int codePage, std::string* error) {
  std::string old = ReadWholeFile(path);
  // A file that exists but cannot be read must not be replaced by the new entry alone.
  if (FileExists(path) && FileSize(path) > 0 && old.empty()) {
    if (error) *error = "Cannot read " + path;
    return false;
  }
  // The old text is converted before the new entry is joined to it; otherwise one file would hold
  // two encodings.
  if (!IsUtf8(old)) old = CodePageToUtf8(old, codePage);
  return WriteWholeFile(path,
                        WithCompilationEntry(old, CodePageToUtf8(passage, codePage),
                                             CodePageToUtf8(citation, codePage)),
                        error);
}

std::string CleanProposedName(std::string_view searchText) {
  const std::string_view punctuation = PunctuationChars();
  std::string out;
  for (char c : TrimBlanks(searchText))
    if (punctuation.find(c) == std::string_view::npos) out += c;
  // Removing a mark at either end can expose a blank, so the text is trimmed again.
  return TrimBlanks(out);
}

std::string ProposedCompilationName(std::string_view searchText) {
  return CleanProposedName(searchText) + ".txt";
}

std::string WithExtension(std::string_view chosen, std::string_view ext) {
  std::string path = TrimBlanks(chosen);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // Only a dot after the last slash starts an extension: with .txt, /a.b/notes becomes
  // /a.b/notes.txt and /a/notes.htm becomes /a/notes.txt.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + std::string(ext);
}

std::string MenuFileName(std::string_view path) {
  std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  // A leading dot belongs to the name, so .notes stays whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string MenuFolderAndFileName(std::string_view path) {
  std::string folder = FolderOf(path);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // The slashes at the end are gone by now, so the folder's own name is found:
  // /books/law/notes.txt gives law/notes.
  return FileNameOf(folder) + "/" + MenuFileName(path);
}
