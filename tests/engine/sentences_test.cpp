#include "veltra/engine/sentences.h"

#include <gtest/gtest.h>

#include <random>

#include "common/files.h"

namespace {

// With true, each byte of a tag or entity becomes a blank and the length stays: </b>&nbsp; turns
// into 4 + 6 = 10 blanks. With false, tags vanish, &nbsp; becomes one blank and the ends are
// trimmed.
TEST(TextHelpers, BlankTagsAndCollapseBlanks) {
  EXPECT_EQ(BlankTags("a<b>c</b>&nbsp;d", true), "a   c          d");
  EXPECT_EQ(BlankTags("  a<b>c</b>&nbsp;d ", false), "ac d");
  EXPECT_EQ(BlankTags("a < b", true), "a < b");  // no closing ">"

  EXPECT_EQ(CollapseBlankRuns("a         b  c"), "a b c");
}

// The sentence of a window around a position, as (text, start).
struct TSentenceCase {
  const char* window;
  const char* at;  // the position is that of the first occurrence of this text
  const char* sentence;
  // May lie before the sentence's first letter: "  abc def. Ghi jkl mno" starts at 1, although its
  // text begins at 3.
  int start;
};

// When no sentence end is found, the window's length stands in for the next start and the last two
// characters fall away: "abc def ghi" has 11, so 11 - 1 - 1 = 9 are kept, "abc def g".
TEST(SentenceSplitter, ExtractsTheSentenceAroundAPosition) {
  const TSentenceCase cases[] = {
      {"He came. Then he left. And so on", "left", "Then he left.", 10},
      {"Mr. Smith went home. Then more.", "went", "Mr. Smith went home.", 1},
      {"Dr. Jones came. Then more.", "came", "Dr. Jones came.", 1},
      {"So A. B. Smith came. Then more.", "came", "So A. B. Smith came.", 1},
      {"Meet at Mt. Sinai today. Then more.", "today", "Meet at Mt. Sinai today.", 1},
      {"The list etc. Then came more. Next", "more", "The list etc. Then came more.", 1},
      {"He came. then he left. So on", "left", "He came. then he left.", 1},
      {"Born in 1844. The end came. So on", "end", "The end came.", 15},
      {"the end.\r\n\r\nnext part here. More", "part", "next part here.", 13},
      {"The end.<br>Next one is here. More", "one", "Next one is here.", 13},
      {"Dear <b>friend</b> of mine. Then", "friend", "Dear <b>friend</b> of mine.", 1},
      {"abc def ghi", "def", "abc def g", 1},
      {"  abc def. Ghi jkl mno", "def", "abc def.", 1},
      {"Who? Why not. Then", "not", "Why not.", 6},
      {"Title:\r\nFirst line here. More", "line", "First line here.", 9},
  };
  for (const auto& c : cases) {
    const std::string window = c.window;
    const int pos = static_cast<int>(window.find(c.at)) + 1;
    const TSentence s = ExtractSentence(window, pos);
    EXPECT_EQ(s.Text, c.sentence) << c.window;
    EXPECT_EQ(s.Start, c.start) << c.window;
  }
}

TEST(SentenceSplitter, SurvivesDegenerateWindows) {
  for (const char* w : {"", ".", "..", "?!.", "a", "\r\n\r\n", "<>", "a.b.c.d", ". . ."}) {
    const std::string window = w;
    // Also tries positions before the first and beyond the last character.
    for (int pos = -1; pos <= static_cast<int>(window.size()) + 2; ++pos) {
      const TSentence s = ExtractSentence(window, pos);
      EXPECT_LE(s.Text.size(), window.size());
    }
  }
}
TEST(TextHelpers, CollapsingBlankRunsEqualsThePassesFromSevenToTwo) {
  for (size_t run = 1; run <= 60; ++run) {
    std::string passes = "a" + std::string(run, ' ') + "b  c";
    // For a run of 60, the pass for 7 makes 8 blanks and leaves 4, so 12; the pass for 6 makes 2
    // of them, and the pass for 2 makes one.
    for (int n = 7; n >= 2; --n)  // each pass left to right, going on after its replacement
      for (size_t at = 0; (at = passes.find(std::string(n, ' '), at)) != std::string::npos;)
        passes.replace(at++, n, " ");
    EXPECT_EQ(CollapseBlankRuns("a" + std::string(run, ' ') + "b  c"), passes) << run;
  }
}

// The splitter blanks only the stretch of the window that it reads. The reference blanks the
// whole window first, the plain way, and must cut the same sentence from the same start.
TSentence SentenceOfWholeBlankedWindow(std::string_view window, int pos) {
  const std::string s = BlankTags(std::string(window), true);
  const int len = static_cast<int>(s.size());
  // Going back, an opening bracket may begin a sentence; going forward, a closing one may end it.
  // The other marks are the same in both sets.
  const TCharSet backward(std::string_view("?!.:[(\r\n\t"));
  const TCharSet forward(std::string_view("?!.]):\r\n\t"));
  int start = 1;
  for (int p = std::min(pos, len);;) {
    int c = p;
    while (c >= 1 && !backward.Has(s[c - 1])) --c;
    if (c < 1) break;
    TToken a, b;
    TokenAt(s, a, c);
    PeekNextToken(s, a, b);
    // The second condition keeps the loop finite: without a boundary, p moves back by at least two
    // characters or the search ends here.
    if (IsSentenceBoundary(s, a, b) || a.Start >= p - 1) {
      start = b.Start;
      break;
    }
    p = a.Start;
  }
  int end = 0;
  for (int q = std::max(pos + 1, 1);;) {
    int c = q;
    while (c <= len && !forward.Has(s[c - 1])) ++c;
    if (c > len) break;
    TToken a, b;
    TokenAt(s, a, c);
    PeekNextToken(s, a, b);
    // Too close to the window's end there is not enough text to judge a boundary, so the end stays
    // unset and falls back to the length below.
    if (len <= a.Start + a.WordLength + 1) break;
    if (IsSentenceBoundary(s, a, b)) {
      end = b.Start;
      break;
    }
    if (b.Start <= q) break;
    q = b.Start;
  }
  if (end == 0 || end < start) end = len;
  TSentence out;
  out.Start = start;
  // The end is where the next sentence starts, and the character before it is left out. In "He
  // came. Then he left. And so on" that is 24 - 10 - 1 = 13, the length of "Then he left."
  const int rawLength = end - start - 1;
  if (rawLength <= 0 || start < 1 || start > len) {
    out.TextStart = std::max(start, 1);
    return out;
  }
  const std::string_view raw = std::string_view(s).substr(start - 1, rawLength);
  int lead = 0;
  while (lead < rawLength && static_cast<unsigned char>(raw[lead]) <= 0x20) ++lead;
  out.TextStart = start + lead;
  // The text is cut from the window as given, with its tags. This works only because blanking kept
  // every position unchanged.
  if (out.TextStart <= len)
    out.Text.assign(window.substr(out.TextStart - 1, TrimBlanks(raw).size()));
  return out;
}

TEST(SentenceSplitter, CutsWhatTheWholeBlankedWindowGives) {
  // The last three: separators beyond ASCII (no-break space, em dash, guillemet).
  static const char* pieces[] = {
      "word ", "Word ",     "the ", "LORD ", ". ",         "? ",    "! ",   ": ",
      "\r\n",  "\r\n\r\n",  "\r\r", "\t",    "<p12>",      "<b>",   "</b>", "<",
      ">",     "&nbsp;",    "&nb",  "sp;",   "Mr. ",       "etc. ", "(",    ")",
      "[",     "]",         "a. ",  "\x01",  "\xE9t\xE9 ", "\xC9",  "  ",   "x",
      ",",     "\r\n \r\n", "\xA0", "\x97",  "\xBB "};
  std::mt19937 random(5);
  for (int round = 0; round < 6000; ++round) {
    std::string window;
    // Mostly short windows, some as long as the search's, with long runs of one piece.
    const size_t target = round % 10 == 0 ? 5750 : random() % 300;
    while (window.size() < target) {
      const char* piece = pieces[random() % (sizeof pieces / sizeof *pieces)];
      const int repeat = random() % 20 == 0 ? 1 + static_cast<int>(random() % 200) : 1;
      for (int r = 0; r < repeat; ++r) window += piece;
    }
    const int len = static_cast<int>(window.size());
    const int pos = len == 0 ? 1 : static_cast<int>(random() % (len + 2)) - 1;
    const TSentence expected = SentenceOfWholeBlankedWindow(window, pos);
    const TSentence actual = ExtractSentence(window, pos);
    ASSERT_EQ(actual.Text, expected.Text) << "round " << round << " pos " << pos;
    ASSERT_EQ(actual.Start, expected.Start) << "round " << round << " pos " << pos;
    ASSERT_EQ(actual.TextStart, expected.TextStart) << "round " << round << " pos " << pos;
  }
}

}  // namespace

namespace {

// Cuts made in text order remember the tags they have seen; each must come out as a cut
// made afresh, whatever tags reach into the stretch from before it.
TEST(SentenceSplitter, CutsInTextOrderMatchFreshCuts) {
  static const char* pieces[] = {"word ", "Word. ", "the ", "<p12>",    "<b>", "</b>", "<",
                                 ">",     "&nbsp;", "\r\n", "\r\n\r\n", ": ",  "x",    "<a href"};
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    while (text.size() < 40000) {
      const char* piece = pieces[random() % (sizeof pieces / sizeof *pieces)];
      // Some long runs, so that tags open far before a cut or stay open across many cuts.
      const int repeat = random() % 30 == 0 ? 1 + static_cast<int>(random() % 400) : 1;
      for (int r = 0; r < repeat; ++r) text += piece;
    }
    // Belongs to one text and is shared by all its cuts, so each round needs a new one.
    TTagMemo memo;
    size_t m = random() % 100;
    for (int cut = 0; m < text.size(); ++cut) {
      // Mostly forward steps as a search makes them, now and then one back.
      const size_t d = m > 5000 ? m - 5000 : 0;
      const size_t f = std::min(text.size(), m + 750);
      const std::string_view window = std::string_view(text).substr(d, f - d);
      // The match's place in the window, counted from 1: for m = 6000 the window begins at 1000
      // and p is 5001.
      const int p = static_cast<int>(m - d) + 1;
      const TSentence fresh = ExtractSentence(window, p);
      // Passes the window's offset in the text as well, since the window moves with each cut while
      // the memo outlives it.
      const TSentence remembered = ExtractSentence(window, p, static_cast<int64_t>(d), &memo);
      ASSERT_EQ(remembered.Text, fresh.Text) << "round " << round << " cut " << cut;
      ASSERT_EQ(remembered.Start, fresh.Start) << "round " << round << " cut " << cut;
      ASSERT_EQ(remembered.TextStart, fresh.TextStart) << "round " << round << " cut " << cut;
      // Steps back by at most 2999 and only from beyond 3000, so the unsigned position cannot wrap
      // below zero.
      if (random() % 50 == 0 && m > 3000)
        m -= random() % 3000;
      else
        m += 1 + random() % (random() % 10 == 0 ? 4000 : 300);
    }
  }
}

}  // namespace
