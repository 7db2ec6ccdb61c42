#include "common/escapes.h"

std::string EscapeBytes(std::string_view text, std::initializer_list<TEscape> escapes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const TEscape* hit = nullptr;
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
