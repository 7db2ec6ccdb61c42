#pragma once
// The sentence splitter and the markup blanking it reads through.
// Positions are 1-based character positions (characters are bytes); lengths in bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/code_pages.h"
#include "veltra/engine/words.h"

// keepLength: tags and "&nbsp;" become blanks of the same length (positions stay valid);
// otherwise the text is trimmed, tags are removed and "&nbsp;" becomes one blank.
std::string BlankTags(std::string s, bool keepLength);
// Runs of 2 to 7 blanks become one blank (passes for 7, 6, ... 2).
std::string CollapseBlankRuns(std::string s);

// Whether a sentence ends between the adjacent words a and b of s (tags blanked). Whether b
// begins with a lower-case letter is read from the library's case table.
bool IsSentenceBoundary(std::string_view s, const TToken& a, const TToken& b,
                        const TCaseTable& table = WesternCaseTable());

struct TSentence {
  std::string Text;    // cut from the unblanked window, tags kept, trimmed
  int Start = 1;       // 1-based start in the window, before leading white space
  int TextStart = 1;   // 1-based window position of Text's first character
  int TextLength = 0;  // Text's length, also when Text is not filled in
};
// The sentence of window that holds pos (1-based).
TSentence ExtractSentence(std::string_view window, int pos,
                          const TCaseTable& table = WesternCaseTable());
// What the splitter remembers of one text between cuts, so that a cut does not search all
// the window before it again for a tag it might stand in. Fresh for each text.
struct TTagMemo {
  int64_t searchedTo = 0;   // text bytes below this offset have been searched for "<"
  int64_t lastOpen = -1;    // text offset of the last "<" found there
  int64_t closedOpen = -1;  // a "<" known to be closed, by the ">" at closeAt
  int64_t closeAt = -1;
  int64_t windowStart = 0;  // the latest window's start: a window further back is cut afresh
  // A cut found no "<" in the text offsets [noOpenFrom, noOpenTo).
  int64_t noOpenFrom = 0;
  int64_t noOpenTo = 0;
  // Nor "&" in [plainFrom, plainTo): neighbouring cuts overlap, and a stretch known to hold
  // neither is not searched again.
  int64_t plainFrom = 0;
  int64_t plainTo = 0;
  // The first cut has checked the word separators it was given: one text keeps its table.
  bool separatorsChecked = false;
};
// The same for a window that starts at text offset windowStart, for cuts made in text order
// (windows and positions never moving back); the result is that of the call above.
TSentence ExtractSentence(std::string_view window, int pos, int64_t windowStart, TTagMemo* memo,
                          const TCaseTable& table = WesternCaseTable());
// The same with Text left empty: the text is window.substr(TextStart - 1, TextLength).
TSentence PlaceSentence(std::string_view window, int pos, int64_t windowStart, TTagMemo* memo,
                        const TCaseTable& table = WesternCaseTable());
