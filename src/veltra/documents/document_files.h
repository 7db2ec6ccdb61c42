#pragma once
// Document files: kinds, the scrambled storage form, meta tags and captions.
// Paths are full file paths; text is single-byte text in the library code page.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "veltra/engine/document_kinds.h"  // DocumentTypeCode, ScrambleText, UnscrambleText, IsScrambledFile

// The viewer shows .txt, .vlt and .vlt1 as plain text and everything else as HTML.
bool IsPlainTextDocument(std::string_view path);
// An existing file of a kind that is stored scrambled (.vlt, .vlt1, .vlt2).
bool IsScrambledKind(const std::string& path);

// The whole document text, unscrambled; a missing file gives empty text.
std::string ReadDocumentText(const std::string& path);
// The size of the document text: the file size, without the trailer of a scrambled file.
int64_t DocumentTextSize(const std::string& path);

// Rewrite a file in the other stored form, keeping its modification time. A file already in
// the wanted form is left alone (and counts as success).
bool ScrambleFileInPlace(const std::string& path, std::string* error = nullptr);
bool UnscrambleFileInPlace(const std::string& path, std::string* error = nullptr);

// An HTML document in the house format (its stylesheet link or a "filetype" meta of "vlt").
bool IsOwnHtmlDocument(const std::string& path);
// The content of the first meta tag with that name (ignoring case); empty when there is none.
std::string GetMetaContent(std::string_view name, std::string_view html);
// The text of the first <title> element, tags dropped and blanks run together; empty when
// there is none or it is not closed.
std::string HtmlTitle(std::string_view html);

// The number of a converted copy ("vlt_00012.txt" gives 12); 0 for any other path.
int ConvertedCopyNumber(std::string_view path);
// Maps a converted copy's number back to its source document; empty when unknown. The
// conversion module installs it; until then copies are captioned by their own path.
using TConvertedSourceLookup = std::function<std::string(int number)>;
void SetConvertedSourceLookup(TConvertedSourceLookup lookup);
// The source a converted copy was made from; path itself for any other path, or when the
// source is not known.
std::string ConvertedSource(const std::string& path);

// "<html>[author, ]<i><b>title</b></i>", from the meta tags (an HTML page without a title
// meta tag: its <title>) or else the folder and file names,
// in the library's code page (names on disk are UTF-8 and are converted to it).
std::string BookCaption(const std::string& path, bool withAuthor, int codePage);
