/*
 * Cuts text in one forward pass, copying out each line without its end.
 */
#include "common/lines.h"

TStringArray SplitLines(std::string_view text) {
  TStringArray lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // In "a\r\nb" the end at 1 moves start to 3, not 2.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}
