#pragma once
// Library code pages: documents are single-byte text in the code page of the library's
// language; UTF-8 exists only at the edges (widgets, JSON, terminals).
#include <cstddef>
#include <string>
#include <string_view>

struct TLibraryEncoding {
  int charSet = 1;   // a Windows font character-set code
  int codePage = 0;  // 0 = the Western default, Windows-1252 here
};

// First row of the encoding table whose word occurs in the library name, ignoring case.
TLibraryEncoding EncodingForLibrary(std::string_view libraryName);

// iconv name of a Windows code page ("CP1252" for 0 and 1252).
std::string CodePageCharset(int codePage);

// Conversions between library text and UTF-8. Bytes that the code page leaves undefined
// map to the code points of the same value (so Windows-1252's five holes survive a round
// trip); characters the code page cannot hold become "?".
std::string CodePageToUtf8(std::string_view text, int codePage);
std::string Utf8ToCodePage(std::string_view text, int codePage);

// Checks UTF-8 from p up to n; returns how many bytes form whole valid sequences. Stops at a
// byte that cannot be UTF-8 (bad set) or at a sequence cut off by n (bad left clear). high
// is set once a sequence beyond ASCII has been read.
size_t Utf8Prefix(const unsigned char* p, size_t n, bool& high, bool& bad);
