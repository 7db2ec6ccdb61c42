#pragma once
// Turning a part of a document into the HTML the viewer shows: the found sentence and the
// hit words marked, plain text made into paragraphs, numbered paragraphs as tables, page
// markers shown, and the typography polished. Text is single-byte text in the library code
// page; offsets are 0-based.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/code_pages.h"

// Rows of the name transliteration: an ASCII spelling and what replaces it, applied in order.
using TTransliteration = std::vector<std::pair<std::string, std::string>>;

// Rows of a table file: UTF-8, one row a line, the spelling, a TAB and the replacement.
// Blank lines and lines starting with "#" are skipped, as are lines without a TAB or with
// an empty spelling; blanks inside the fields count. Both fields are converted to codePage.
TTransliteration ParseTransliteration(std::string_view utf8, int codePage = 1252);
// The table the program carries.
const TTransliteration& BuiltInTransliteration();

struct TRenderOptions {
  bool plainText = false;  // the part is plain text, else HTML
  int64_t hitOffset = 0;   // file offset of the found sentence
  int64_t hitLength = 0;   // its length plus one; 0: no found sentence
  std::vector<std::string> hitWords;
  const TCaseTable* letters = &WesternCaseTable();  // the library's, for the marks' case
  bool showPageMarkers = false;
  const TTransliteration* transliteration = nullptr;  // none: the built-in table
};

// The HTML of one part that starts at file offset partStart.
std::string RenderPart(std::string part, int64_t partStart, const TRenderOptions& options);

// The rendering steps, in the order RenderPart runs them.
// With plainText, only a page marker or an HTML element's tag is markup that a span must not
// cut: any other "<" is text.
std::string MarkFoundSentence(std::string part, int64_t partStart, int64_t hitOffset,
                              int64_t hitLength, bool plainText = false);
// Words are found as the matcher compares them: case folded by the table, and either kind
// of apostrophe as the other; the marks hold the text as written.
std::string MarkHitWords(std::string part, const std::vector<std::string>& words,
                         const TCaseTable& letters = WesternCaseTable(), bool plainText = false);
// Also writes each "<" that is neither a page marker nor an HTML element's tag as "&lt;".
std::string PlainTextToHtml(std::string part, int64_t partStart);
std::string NumberedParagraphsToTables(std::string part);
std::string ShowPageMarkerLabels(std::string part);
// Transliteration, typographic quotes and dashes; also used on whole pages.
std::string PolishText(std::string text, const TTransliteration& table);
std::string TypographicQuotes(std::string_view text);
std::string TypographicDashes(std::string_view text);

// Whether the byte at pos stands inside a tag: the nearest "<" or ">" before it is a "<"
// followed by "/" or a letter.
bool IsInsideTag(std::string_view text, size_t pos);

// The label of the last hidden page marker "<c:label>" that starts before pos, skipping
// markers whose label is empty or longer than nine bytes; empty when there is none.
std::string PageLabelBefore(std::string_view html, size_t pos);
// Whether a marker "<c:" starts at pos with a label of one to nine bytes; sets the label.
bool PageMarkerAt(std::string_view html, size_t pos, std::string* label);
