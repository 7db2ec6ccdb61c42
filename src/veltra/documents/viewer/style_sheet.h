#pragma once
// The house stylesheet with the reader's display settings written into its base block.
#include <cstdint>
#include <string>
#include <string_view>

struct TStyleSheetOptions {
  uint32_t color = 0x000000;  // default text colour, 0xRRGGBB
  int textSize = 2;           // index into the font-size table, 0-6
  std::string fontFamily;     // blank: "Georgia, serif"
  std::string hitStyle;       // blank: a pale yellow background
  std::string hitWordStyle;   // blank: underlined
};

// "9pt" ... "20pt" for the text sizes 1-6; "13pt" for any other.
std::string FontSizeForTextSize(int textSize);
// The base block (body, .hitSent, .hit rules) for the options.
std::string BaseStyleBlock(const TStyleSheetOptions& options);
// The template with the text between "/* Base Style */" and "/* End Base Style */" (markers
// found ignoring case) replaced by the base block; without both markers, the template as is.
std::string BuildStyleSheet(std::string_view styleTemplate, const TStyleSheetOptions& options);

// The stylesheet as the view serves it: class names match case-sensitively here, while
// the rendered pages mark the found sentence as "hitsent"; the ".hitSent" rule is repeated
// under that spelling. A rule in front gives pre, code, tt, kbd and samp their fixed-pitch
// font, so that marks inside them keep it.
std::string ServedStyleSheet(std::string_view styleSheet);
