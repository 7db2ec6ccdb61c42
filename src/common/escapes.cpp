/*
 * Replaces bytes by a small table or by percent codes. Each text is walked once and inserted text
 * is not scanned again, so an ampersand brought in by a replacement is not escaped a second time.
 */
#include "common/escapes.h"

std::string EscapeBytes(std::string_view text, std::initializer_list<TEscape> escapes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const TEscape* hit = nullptr;
    // The scan does not stop at a hit, so the last entry wins for a byte listed twice.
    for (const TEscape& e : escapes)
      if (e.byte == c) hit = &e;
    if (hit)
      out += hit->replacement;
    else
      out += c;
  }
  return out;
}

std::string EscapeHtml(std::string_view text) {
  return EscapeBytes(text, {{'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&quot;"}});
}

std::string PercentEncode(std::string_view text, std::string_view alsoKept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        alsoKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
