#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

struct TEscape {
  char byte;
  std::string_view replacement;
};

// text with every listed byte replaced; all other bytes unchanged.
std::string EscapeBytes(std::string_view text, std::initializer_list<TEscape> escapes);

// Text made safe to stand in an HTML page or an attribute in double quotes; bytes of any
// single-byte code page or UTF-8 pass through unchanged.
std::string EscapeHtml(std::string_view text);

// text with every byte but ASCII letters, digits and those of alsoKept written as "%XX"
// (upper-case hexadecimal), for addresses and file URLs.
std::string PercentEncode(std::string_view text, std::string_view alsoKept);
