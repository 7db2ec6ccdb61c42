/*
 * Turns the reader's display settings into CSS. BuildStyleSheet cuts the marked block out of a
 * stylesheet template and puts in the one that BaseStyleBlock fills from the options.
 * ServedStyleSheet then adds rules around a finished sheet; it copies the hit rule as it finds it,
 * so the settings must already be written in for the copy to carry them. The functions keep no
 * state, and markers, placeholders and the rule are found ignoring ASCII case.
 */
#include "veltra/documents/viewer/style_sheet.h"

#include <cstdio>

#include "common/files.h"

namespace {

// Position of needle in hay at or after from, ASCII case ignored; npos when absent.
size_t FindIgnoringCase(std::string_view hay, std::string_view needle, size_t from = 0) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  // Adding on the left keeps the unsigned bound from wrapping; a start past the end simply finds
  // nothing.
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (EqualIgnoringCase(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

std::string ReplaceIgnoringCase(std::string text, std::string_view from, std::string_view to) {
  size_t at = FindIgnoringCase(text, from);
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search resumes behind the inserted text, so a value that contains its own placeholder
    // cannot loop forever.
    at = FindIgnoringCase(text, from, at + to.size());
  }
  return text;
}

}  // namespace

std::string FontSizeForTextSize(int textSize) {
  switch (textSize) {
    case 1:
      return "9pt";
    case 2:
      return "11pt";
    case 3:
      return "12pt";
    case 5:
      return "15pt";
    case 6:
      return "20pt";
    // 0 and 4 land here too, as does any number out of range.
    default:
      return "13pt";
  }
}

std::string BaseStyleBlock(const TStyleSheetOptions& options) {
  std::string block =
      "\rbody{color:[color]; font:normal [size] [family];}\r.hitSent{[hitstyle]}\r"
      ".hit{[hitstyle]; [hitwordStyle]}\r  ";
  // Holds "#", six digits and the closing zero; the mask below keeps the number to six digits, so
  // 0xFF gives "#0000FF".
  char color[8];
  std::snprintf(color, sizeof color, "#%06X", static_cast<unsigned>(options.color & 0xFFFFFF));
  const std::string family = TrimBlanks(options.fontFamily).empty()
                                 ? std::string("Georgia, serif")
                                 : "\"" + options.fontFamily + "\"";
  const std::string hit = TrimBlanks(options.hitStyle).empty()
                              ? std::string("background-color:#FFFFCD")
                              : options.hitStyle;
  const std::string hitWord = TrimBlanks(options.hitWordStyle).empty()
                                  ? std::string("text-decoration:underline")
                                  : options.hitWordStyle;
  block = ReplaceIgnoringCase(block, "[color]", color);
  block = ReplaceIgnoringCase(block, "[size]", FontSizeForTextSize(options.textSize));
  block = ReplaceIgnoringCase(block, "[family]", family);
  // Fills both rules: a hit word repeats the sentence style, and its own declarations follow, so
  // they win where the two conflict.
  block = ReplaceIgnoringCase(block, "[hitstyle]", hit);
  block = ReplaceIgnoringCase(block, "[hitwordStyle]", hitWord);
  return block;
}

std::string BuildStyleSheet(std::string_view styleTemplate, const TStyleSheetOptions& options) {
  constexpr std::string_view kBegin = "/* Base Style */";
  constexpr std::string_view kEnd = "/* End Base Style */";
  const size_t begin = FindIgnoringCase(styleTemplate, kBegin);
  if (begin == std::string_view::npos) return std::string(styleTemplate);
  const size_t blockStart = begin + kBegin.size();
  // Searched from behind the opening marker, so an end marker standing earlier is ignored.
  const size_t end = FindIgnoringCase(styleTemplate, kEnd, blockStart);
  if (end == std::string_view::npos) return std::string(styleTemplate);
  std::string out(styleTemplate.substr(0, blockStart));
  out += BaseStyleBlock(options);
  // Starts at the end marker itself; both markers survive, and the result can serve as a template
  // again.
  out += styleTemplate.substr(end);
  return out;
}

std::string ServedStyleSheet(std::string_view styleSheet) {
  // The view gives these elements their fixed-pitch font outside the stylesheet, and a span
  // inside one (the found sentence, a hit word) takes the font of the body rule instead.
  // Written out as a rule, the font reaches the spans; coming first, the template can
  // still restyle them.
  std::string out = "pre,code,tt,kbd,samp{font-family:monospace}\r";
  out += styleSheet;
  const size_t rule = FindIgnoringCase(styleSheet, ".hitSent{");
  if (rule == std::string_view::npos) return out;
  const size_t end = styleSheet.find('}', rule);
  if (end == std::string_view::npos) return out;
  out += "\r.hitsent";
  // Skips the 8 characters of ".hitSent" and copies from "{" through "}"; only the first such rule
  // is repeated.
  out += styleSheet.substr(rule + 8, end + 1 - (rule + 8));
  out += "\r";
  return out;
}
