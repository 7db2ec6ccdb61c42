#pragma once
// What the scanner must know about document files: their search type and the scrambled
// storage form. The document module builds on these.
#include <string>
#include <string_view>

enum TDocumentType : unsigned char { dtText = 0, dtHtml = 1, dtXml = 2, dtRtf = 3, dtDoc = 4 };

// Type code by extension (lower-cased, with its dot); no extension gives dtHtml.
TDocumentType DocumentTypeCode(std::string_view path);
// A page of the HTML types that books come in: ".htm" or ".html" (ignoring case).
bool IsHtmlPage(std::string_view path);

// The five bytes that end a scrambled file.
inline constexpr std::string_view kScrambleTrailer = "(vlt)";
// Letters rotate by this many places within their own case.
inline constexpr int kScrambleRotation = 13;

// Letters rotated forward; no trailer added.
std::string ScrambleText(std::string_view text);
// Trailer removed when present, then letters rotated back (also without a trailer).
std::string UnscrambleText(std::string_view text);
// Rotates letters back in place; for slices of a scrambled file.
void UnscrambleInPlace(char* data, size_t size);
// The last five bytes of the file are the trailer. Missing or short files are not scrambled.
bool IsScrambledFile(const std::string& path);
