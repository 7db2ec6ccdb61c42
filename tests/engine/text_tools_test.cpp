/*
 * Checks the text helpers on small strings whose results can be counted by hand. Positions are
 * 1-based throughout, so 0 is free to mean "not found". A TToken carries the place reached from
 * one call to the next: FirstToken, LastToken or TokenAt fills it, then NextToken, PrevToken and
 * the delete calls work from it on the same text. The later tests cover stemming, word lists, tag
 * blanking, sentence cutting and the case-insensitive search.
 */
#include "text_tools.h"

#include <gtest/gtest.h>

#include "language_profile.h"

namespace {

TEST(WordScanner, TokenAtFindsTheWordAndItsTrail) {
  const std::string text = "  Hello, world!  ";
  TToken t;
  int pos = 5;  // inside "Hello"
  ASSERT_TRUE(TokenAt(text, t, pos));
  // "Hello" fills positions 3 to 7 and its trail 8 and 9, hence Length 7 against WordLength 5. The
  // position is passed by reference and comes back moved from 5 to the word's start, 3.
  EXPECT_EQ(t.Text, "Hello");
  EXPECT_EQ(t.Trail, ", ");
  EXPECT_EQ(t.Full, "Hello, ");
  EXPECT_EQ(t.Start, 3);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(t.Length, 7);
  EXPECT_EQ(t.WordLength, 5);

  pos = 9;  // the blank after the comma: the word to its left
  ASSERT_TRUE(TokenAt(text, t, pos));
  EXPECT_EQ(t.Text, "Hello");

  pos = 1;  // leading separators: no word
  EXPECT_FALSE(TokenAt(text, t, pos));
  pos = 0;
  EXPECT_FALSE(TokenAt(text, t, pos));
  EXPECT_EQ(t.Text, "");
  // The text has 17 characters, so 18 is just past the end: no word is given there, although words
  // lie to the left.
  pos = 18;
  EXPECT_FALSE(TokenAt(text, t, pos));
}

TEST(WordScanner, WalksForwardAndBackward) {
  const std::string text = "one two  three   ";
  TToken t;
  ASSERT_TRUE(FirstToken(text, t));
  EXPECT_EQ(t.Text, "one");
  ASSERT_TRUE(NextToken(text, t));
  EXPECT_EQ(t.Text, "two");
  ASSERT_TRUE(NextToken(text, t));
  EXPECT_EQ(t.Text, "three");
  EXPECT_FALSE(NextToken(text, t));  // only blanks follow

  ASSERT_TRUE(LastToken("one two", t));
  EXPECT_EQ(t.Text, "two");
  // PrevToken steps back from the token LastToken has just filled, so both must be given the same
  // text.
  ASSERT_TRUE(PrevToken("one two", t));
  EXPECT_EQ(t.Text, "one");
  EXPECT_FALSE(PrevToken("one two", t));

  TToken next;
  FirstToken(text, t);
  PeekNextToken(text, t, next);
  EXPECT_EQ(t.Text, "one");
  EXPECT_EQ(next.Text, "two");

  EXPECT_EQ(CountWords(text), 3);
  EXPECT_EQ(CountWords("  "), 0);
  // A number past the last word gives the last word, not an empty string; only a text without
  // words gives "".
  EXPECT_EQ(NthWord("a b", 5), "b");
  EXPECT_EQ(NthWord("a b", 1), "a");
  EXPECT_EQ(NthWord(" , ", 1), "");
}

TEST(WordScanner, SeparatorSetsDiffer) {
  // "*" splits query words only; "." splits ordinary words only.
  EXPECT_EQ(CountWords("love*god"), 1);
  EXPECT_EQ(CountWords("love*god", QuerySeparators()), 2);
  EXPECT_EQ(CountWords("a.b"), 2);
  EXPECT_EQ(CountWords("a.b", QuerySeparators()), 1);
  EXPECT_EQ(CountWords("well-known o'clock"), 2);
}

TEST(WordScanner, DeletesWords) {
  std::string text = "alpha, beta gamma";
  TToken t;
  FirstToken(text, t);
  NextToken(text, t);
  DeleteTokenText(text, t);
  // Only "beta" goes. The blanks on both sides of it stay, which leaves two in a row, while
  // DeleteToken below takes the trail ", " along with the word.
  EXPECT_EQ(text, "alpha,  gamma");
  EXPECT_TRUE(t.Text.empty());
  text = "alpha, beta gamma";
  FirstToken(text, t);
  DeleteToken(text, t);
  EXPECT_EQ(text, "beta gamma");
}

TEST(TextHelpers, StemmingAndCommonWords) {
  const TLanguageProfile english = TLanguageProfile::English();
  // A suffix goes only if enough of the word is left: "lovely" may shrink to the four letters of
  // "love", but "loves" and "gods" would fall to three and stay whole. One suffix is taken per
  // call, so "kindnesses" gives "kindness", which by itself would give "kindnes".
  const std::pair<const char*, const char*> stems[] = {
      {"prophets", "prophet"}, {"nations", "nation"},      {"lovely", "love"},
      {"loves", "loves"},      {"gods", "gods"},           {"the", "the"},
      {"teachings", "teach"},  {"kindnesses", "kindness"}, {"kindness", "kindnes"},
      {"don't", "don't"},      {"wouldn't", "would"},      {"", ""},
  };
  for (const auto& [word, stem] : stems) EXPECT_EQ(StemWord(word, english), stem) << word;
  EXPECT_EQ(EndsWithSuffix("loves", english), "es");
  EXPECT_EQ(EndsWithSuffix("s", english), "");  // a suffix must be shorter than the word

  // "heir" counts as common because the list is searched as a run of text and "their " contains
  // it.
  for (const char* w : {"heir", "the", " the ", "is", "", "i"})
    EXPECT_TRUE(IsCommonWord(w, english)) << w;
  for (const char* w : {"light", "The", "love"}) EXPECT_FALSE(IsCommonWord(w, english)) << w;

  for (const char* w : {"upon", "Upon", "O", "o", "won't", "it's"})
    EXPECT_TRUE(IsParticleWord(w)) << w;
  for (const char* w : {"love", "", "pon"}) EXPECT_FALSE(IsParticleWord(w)) << w;
}

TEST(TextHelpers, FoldTrimAndBlank) {
  // The literal is split after \xD1 because a hex escape takes in every hex digit that follows,
  // and the "a" of "and" is one.
  EXPECT_EQ(FoldAccents("Caf\xE9 \xD1"
                        "and\xFA \x8A\x9A\x9F\xFF"),
            "Cafe Nandu SsYy");
  EXPECT_EQ(FoldAccents("\xD7\xDE\xDF\xF7\xF8\xFE"), "\xD7\xDE\xDF\xF7\xF8\xFE");
  EXPECT_EQ(FoldAccents("plain"), "plain");

  EXPECT_EQ(TrimChars("..love,!", PunctuationChars()), "love");
  EXPECT_EQ(TrimChars("?!", PunctuationChars()), "");
  EXPECT_EQ(TrimChars("", "x"), "");
  EXPECT_EQ(TrimChars("-well-known-", PunctuationChars()), "-well-known-");

  // With true each tag or entity becomes as many blanks as it had characters, so offsets still
  // hold: 3 for "<b>", then 4 + 6 = 10 between "c" and "d". With false the tags vanish, the entity
  // shrinks to one blank and the outer blanks go.
  EXPECT_EQ(BlankTags("a<b>c</b>&nbsp;d", true), "a   c          d");
  EXPECT_EQ(BlankTags("  a<b>c</b>&nbsp;d ", false), "ac d");
  EXPECT_EQ(BlankTags("a < b", true), "a < b");  // no closing ">"

  EXPECT_EQ(CollapseBlankRuns("a         b  c"), "a b c");
  // Words under three letters turn into blanks of the same length, so the text keeps its 8
  // characters.
  EXPECT_EQ(BlankShortWords("a bb ccc", 3), "     ccc");
  EXPECT_EQ(RemoveParticleWords("the love of God"), "love God");
}

// The sentence of a window around a position, as (text, start).
struct TSentenceCase {
  const char* window;
  const char* at;  // the position is that of the first occurrence of this text
  const char* sentence;
  // 1-based, counted from the start of the window.
  int start;
};

TEST(SentenceSplitter, ExtractsTheSentenceAroundAPosition) {
  // Two results are easy to misread. "abc def ghi" has no sentence end, and the window's last two
  // characters are left out, giving "abc def g". In "  abc def. Ghi" the text loses its leading
  // blanks yet the start remains 1, so Start need not be where Text begins.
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
    // find counts from 0, ExtractSentence from 1.
    const int pos = static_cast<int>(window.find(c.at)) + 1;
    const TSentence s = ExtractSentence(window, pos);
    EXPECT_EQ(s.Text, c.sentence) << c.window;
    EXPECT_EQ(s.Start, c.start) << c.window;
  }
}

TEST(SentenceSplitter, SurvivesDegenerateWindows) {
  for (const char* w : {"", ".", "..", "?!.", "a", "\r\n\r\n", "<>", "a.b.c.d", ". . ."}) {
    const std::string window = w;
    // Runs from below the first valid position to beyond the end, so that even the empty window is
    // tried at four positions. The text returned may not be longer than the window.
    for (int pos = -1; pos <= static_cast<int>(window.size()) + 2; ++pos) {
      const TSentence s = ExtractSentence(window, pos);
      EXPECT_LE(s.Text.size(), window.size());
    }
  }
}

TEST(CaseInsensitiveFind, HonoursWildcardsAndBounds) {
  EXPECT_EQ(FindIgnoringCase("Love and LOVE", "love"), 1);
  // Starting at 2 passes over the match at 1 and finds the upper-case one at 10.
  EXPECT_EQ(FindIgnoringCase("Love and LOVE", "love", 2), 10);
  EXPECT_EQ(FindIgnoringCase("glove", "l?ve"), 2);
  EXPECT_EQ(FindIgnoringCase("ab", "abc"), 0);
  EXPECT_EQ(FindIgnoringCase("abc", ""), 0);
  EXPECT_EQ(FindLastIgnoringCase("<p1> x <P2> y", "<p", 13), 8);
  // A limit of 7 shuts out the "<P" at 8, so the earlier marker at 1 is the last one left.
  EXPECT_EQ(FindLastIgnoringCase("<p1> x <P2> y", "<p", 7), 1);
  EXPECT_EQ(FindLastIgnoringCase("x", "<p", 1), 0);
}

}  // namespace
