#pragma once
// Passages with their citations: the text that goes to the clipboard and to compilation
// files. All text here is single-byte text in the library code page.
#include <QString>
#include <string>
#include <string_view>

// The selection as stored: trimmed, the viewer's typographic marks plain again (em dash
// " -- ", curly quotes straight).
std::string CleanSelectionText(std::string_view selected);
std::string CleanSelectionText(const QString& selected, int codePage);

// The title line without its markup: trimmed, tags deleted, "&nbsp;" a blank.
std::string CitationText(std::string_view titleLine);
std::string CitationText(const QString& titleLine, int codePage);

// passage, CR LF, CR LF, TAB, "(", citation, ")", CR LF, CR LF.
std::string ClipboardEntry(std::string_view passage, std::string_view citation);

// The compilation text with one more entry: trailing TABs, line breaks and blanks of both
// the old text and the passage dropped, then CR LF, CR LF, passage, CR LF, TAB, "(",
// citation, ")".
std::string WithCompilationEntry(std::string_view compilation, std::string_view passage,
                                 std::string_view citation);

// Appends one entry, given in the library code page, to the file (a missing file counts as
// empty). The file is UTF-8 for other programs: one still in the code page, from before, is
// converted as a whole first. It is rewritten whole through a temporary file, so a failed
// write leaves the old one as it was; false with the reason in *error then.
bool AppendToCompilationFile(const std::string& path, std::string_view passage,
                             std::string_view citation, int codePage, std::string* error = nullptr);

// The search text made fit for a file name: trimmed, the punctuation of file names and
// queries removed, trimmed again.
std::string CleanProposedName(std::string_view searchText);
// The name "Create New Compilation" proposes: the cleaned search text and ".txt".
std::string ProposedCompilationName(std::string_view searchText);
// The chosen name, trimmed, with its extension made ext (".txt", ".htm").
std::string WithExtension(std::string_view chosen, std::string_view ext);
// File name without folder and extension, as menus show a file.
std::string MenuFileName(std::string_view path);
// The name of the file's folder, "/" and MenuFileName: how "Edit Compilation" lists it.
std::string MenuFolderAndFileName(std::string_view path);
